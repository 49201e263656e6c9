// Runs the Khronos glTF Validator on each file named on the command line (.gltf or .glb, with
// the files they refer to beside them) and prints one line per file: its error, warning, info
// and hint counts, then every error. Exit status 1 when any file has an error or cannot be read.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function validate(file) {
    const bytes = fs.readFileSync(file);
    const report = await validator.validateBytes(new Uint8Array(bytes), {
        uri: path.basename(file),
        maxIssues: 0,
        writeTimestamp: false,
        externalResourceFunction: (uri) =>
            fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)))
                .then((data) => new Uint8Array(data)),
    });
    const issues = report.issues;
    console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
                `${issues.numInfos} infos, ${issues.numHints} hints`);
    for (const message of issues.messages) {
        if (message.severity === 0)
            console.log(`  ${message.code} at ${message.pointer || ''}: ${message.message}`);
    }
    return issues.numErrors === 0;
}

(async () => {
    let ok = process.argv.length > 2;
    for (const file of process.argv.slice(2)) {
        try {
            ok = (await validate(file)) && ok;
        } catch (error) {
            console.log(`${file}: cannot validate: ${error}`);
            ok = false;
        }
    }
    process.exit(ok ? 0 : 1);
})();
