"""The exceptions of orvtextdb: each says where, and what, as `textdb check` would."""

import re


class Error(Exception):
    """Base of every orvtextdb error."""

    def __reduce__(self):
        # Rebuilt from what made it, so that an error raised on a worker process arrives whole.
        return (type(self), self._made_of)


class SchemaError(Error, ValueError):
    """A schema file that cannot be used: ``file``, ``line`` (None when the file as a whole is
    at fault) and ``message``; str() gives ``FILE:LINE: message`` as ``textdb check`` does."""

    def __init__(self, text, file):
        super().__init__(text)
        self._made_of = (text, file)
        self.file = file
        self.line = None
        self.message = text
        prefix = file + ":"
        if text.startswith(prefix):
            rest = text[len(prefix):]
            match = re.match(r"(\d+): (.*)", rest, re.S)
            if match:
                self.line = int(match.group(1))
                self.message = match.group(2)
            else:
                self.message = rest.lstrip()


class DataError(Error, ValueError):
    """A bad line of a record file: ``file``, ``line`` (from 1, in the whole file), ``token``
    (the value the first message is about, empty when there is none) and ``message`` (the
    first of ``messages``, one per thing wrong with the line)."""

    def __init__(self, file, line, token, messages):
        self._made_of = (file, line, token, list(messages))
        self.file = file
        self.line = line
        self.token = token
        self.messages = list(messages)
        self.message = self.messages[0] if self.messages else "bad line"
        super().__init__("\n".join("%s:%d: %s" % (file, line, m) for m in self.messages) or
                         "%s:%d: bad line" % (file, line))


class ReadError(Error, OSError):
    """A record file that could not be read to its end: ``file`` and ``message``."""

    def __init__(self, file, message):
        super().__init__("%s: %s" % (file, message))
        self._made_of = (file, message)
        self.file = file
        self.message = message


class WriteError(Error, ValueError):
    """A value or frame that the record file could not carry as given, or a write that failed:
    ``type`` and ``field`` (empty when no one field is at fault), ``row`` (from 0 within the
    type's frame, None when none), ``value`` and ``message``. Nothing was written."""

    def __init__(self, type, field, row, value, message):
        self._made_of = (type, field, row, value, message)
        self.type = type
        self.field = field
        self.row = row
        self.value = value
        self.message = message
        if field:
            text = "%s, row %s, field %s: %r %s" % (type, row, field, value, message)
            if message.startswith("'"):
                text = "%s, row %s, field %s: %s" % (type, row, field, message)
        elif type:
            text = "%s: %s" % (type, message)
        else:
            text = message
        super().__init__(text)
