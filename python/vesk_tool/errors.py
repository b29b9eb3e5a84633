"""The tool's failures and exit statuses."""

EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 1, 2, 130


class ToolError(Exception):
    """A failure reported to the user as one line, with an exit status:
    EXIT_USAGE for a command that cannot be carried out as written,
    EXIT_FAILED for a file that could not be read or written."""

    def __init__(self, message, status=EXIT_FAILED):
        super().__init__(message)
        self.status = status
