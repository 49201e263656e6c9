"""The exceptions and warnings of meshlod."""


class MeshlodError(RuntimeError):
    """A refusal of the tool: a file that cannot be read or written, a mesh it cannot take.

    The text is the tool's own message, as meshlod-cli prints it after "ERROR: " (for a file,
    it names the file)."""


class MeshlodWarning(UserWarning):
    """A notice of the tool (what meshlod-cli prints after "WARN: "), e.g. attributes a reader
    did not keep."""
