/*
 * Turns meshes into the binary progressive stream, on disk or in memory, and serves one such
 * stream to a browser over HTTP. The writers each fill a StreamSource, from a mesh file, a
 * SimplifyJob or a ProgressiveMesh, and hand it to WriteStreamFile. RunServe instead gets the
 * encoded bytes from StreamOfFile before it sets up the server, and they stay in memory, shared by
 * every request, until the server stops.
 */
#include "cli/serve.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "cli/simplify_job.h"
#include "decimate/pm_text.h"
#include "decimate/progressive.h"
#include "io/load_mesh.h"
#include "io/pm_writer.h"
#include "io/stream_format.h"
#include "mesh/messages.h"

namespace
{

constexpr int Success = 0;
constexpr int Failure = 1;
constexpr const char* StreamPath = "/stream.mlds";
// A throttled stream goes out in this many slices a second.
constexpr double ThrottleSlicesPerSecond = 20.0;

bool ReadBytes(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        Say("ERROR: Cannot read %s\n", path.c_str());
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad())
    {
        Say("ERROR: Cannot read %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool IsStreamName(const std::string& path)
{
    // The extension is compared in lower case, so "a.MLDS" matches; a file named just ".mlds" does
    // not, since std::filesystem sees no extension in it.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mlds";
}

bool StreamOfFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    if (!CheckReadable(path))
        return false;
    // A stream file is passed on byte for byte; other files are read as a mesh and encoded.
    if (IsStreamName(path))
        return ReadBytes(path, bytes);
    Mesh mesh;
    if (!ReadMeshFile(path, mesh))
        return false;
    return EncodeStream(StreamSourceFromMesh(mesh), bytes, StreamChunkSplits, path);
}

int RunConvertToStream(const std::string& input, const std::string& output)
{
    if (!CheckReadable(input))
        return Failure;
    Mesh mesh;
    if (!ReadMeshFile(input, mesh))
        return Failure;
    return WriteStreamFile(output, StreamSourceFromMesh(mesh)) ? Success : Failure;
}

bool WriteJobStream(const SimplifyJob& job, const std::string& path)
{
    // The job's mesh is in the normalised model frame, so each position is taken back to the
    // file's frame and then rounded as the text format would. The splits carry positions of their
    // own and need the same treatment as the vertices, or refining would move points to another
    // frame.
    StreamSource source = StreamSourceFromMesh(job.mesh());
    const Normalisation& frame = job.normalisation();
    for (auto& vertex : source.vertices)
        vertex.position = AsWrittenInText(frame.ToFile(vertex.position));
    for (auto& split : source.splits)
    {
        split.removedPosition = AsWrittenInText(frame.ToFile(split.removedPosition));
        split.keptPosition = AsWrittenInText(frame.ToFile(split.keptPosition));
    }
    return WriteStreamFile(path, source);
}

bool WriteProgressiveStream(const decimate::ProgressiveMesh& mesh, const std::string& path)
{
    StreamSource source;
    // This is the coarsest state the stream starts from. Faces and splits refer to vertices by id,
    // not by index in the level, so indices go through idOf.
    const IndexedMesh level = mesh.current();
    for (std::uint32_t v = 0; v < level.positions.size(); ++v)
        source.vertices.push_back({level.idOf(v), level.positions[v]});
    for (const auto& t : level.triangles)
        source.faces.push_back({level.idOf(t[0]), level.idOf(t[1]), level.idOf(t[2])});
    const decimate::SplitRecords records(mesh);
    source.splits.resize(records.size());
    source.hasErrors = true;
    decimate::SplitRecords::Record line;
    // Running maximum over the collapses, oldest first. Errors of 0.1, 0.3 and 0.2 are stored as
    // 0.1, 0.3 and 0.3, so the stored error never rises as the splits are applied.
    float reached = 0.0f;
    for (std::size_t index = 0; index < records.size(); ++index)
    {
        // The same record is refilled on each pass, so its values are copied into the split before
        // the next one. With three records, index 0 lands in slot 2 and index 2 in slot 0.
        records.get(index, line);
        reached = std::max(reached, mesh.collapses()[index].error);
        // The source lists the splits in the order they refine, the latest collapse first.
        StreamSource::Split& split = source.splits[records.size() - 1 - index];
        split.removedPosition = line.removedPosition;
        split.keptPosition = line.keptPosition;
        split.removedId = line.removedId;
        split.keptId = line.keptId;
        split.leftId = line.leftId;
        split.rightId = line.rightId;
        split.error = reached;
        // A ring entry holds one or two ids; a pair with equal ends stands for a single vertex and
        // is stored once.
        for (const auto& [a, b] : line.ring)
        {
            StreamSource::RingIds ids;
            ids.ids[ids.count++] = a;
            if (b != a)
                ids.ids[ids.count++] = b;
            split.ring.push_back(ids);
        }
    }
    return WriteStreamFile(path, source);
}

int RunServe(const ServeCommand& command)
{
    std::vector<std::uint8_t> stream;
    if (!StreamOfFile(command.input, stream))
        return Failure;
    const std::filesystem::path three = std::filesystem::path(command.nodeModules) / "three";
    if (!std::filesystem::is_directory(three))
    {
        Say("ERROR: Cannot serve %s: three.js is not installed in %s (run npm ci)\n",
            command.input.c_str(), command.nodeModules.c_str());
        return Failure;
    }

    httplib::Server server;
    // Mounts are searched in the order they were added, so /three comes before the root that would
    // match every path. A mount fails when its directory does not exist.
    if (!server.set_mount_point("/three", three.string()) ||
        !server.set_mount_point("/", command.webRoot))
    {
        Say("ERROR: Cannot serve %s: no page in %s\n", command.input.c_str(),
            command.webRoot.c_str());
        return Failure;
    }
    const double throttle = command.throttle;
    // The handler refers to the local stream instead of owning a copy. That holds because
    // listen_after_bind keeps this function, and so the bytes, alive while requests are handled.
    server.Get(
        StreamPath,
        [&stream, throttle](const httplib::Request&, httplib::Response& response)
        {
            response.set_header("Cache-Control", "no-store");
            if (throttle <= 0.0)
            {
                response.set_content(reinterpret_cast<const char*>(stream.data()), stream.size(),
                                     "application/octet-stream");
                return;
            }
            // At 100000 bytes per second and 20 slices, each slice is 5000 bytes. The minimum of
            // one byte keeps a very low throttle from producing empty slices that never finish.
            const auto slice =
                static_cast<std::size_t>(std::max(1.0, throttle / ThrottleSlicesPerSecond));
            response.set_content_provider(
                stream.size(), "application/octet-stream",
                [&stream, slice](std::size_t offset, std::size_t length, httplib::DataSink& sink)
                {
                    // The library calls this again with a later offset until all bytes are out, so
                    // each call sends one slice at most; the last may be shorter. The sleep holds
                    // up only the thread of this response.
                    const std::size_t count = std::min(length, slice);
                    std::this_thread::sleep_for(
                        std::chrono::duration<double>(1.0 / ThrottleSlicesPerSecond));
                    return sink.write(reinterpret_cast<const char*>(stream.data()) + offset, count);
                });
        });

    // Loopback only: the page is for the person at this machine.
    const int port = command.port == 0
                         ? server.bind_to_any_port("127.0.0.1")
                         : (server.bind_to_port("127.0.0.1", command.port) ? command.port : -1);
    // Port 0 asks the system for any free port, and the number it chose is the one printed below.
    if (port < 0)
    {
        Say("ERROR: Cannot serve %s: port %d on 127.0.0.1 is not free\n", command.input.c_str(),
            command.port);
        return Failure;
    }
    std::printf("Serving %s at http://127.0.0.1:%d/\n", command.input.c_str(), port);
    // Without the flush, a program reading the output through a pipe might not see the address
    // while the server runs, because the next call blocks.
    std::fflush(stdout);
    return server.listen_after_bind() ? Success : Failure;
}
