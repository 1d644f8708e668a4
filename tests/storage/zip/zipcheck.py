#!/usr/bin/env python3
"""Python's zipfile as a peer reader for the archive tests.

zipcheck.py test ARCHIVE [PASSWORD]          exit 0 when every entry's CRC is right
zipcheck.py extract ARCHIVE DEST [PASSWORD]  extracts everything
zipcheck.py list ARCHIVE                     one line per entry: method, size, name
"""
import sys
import zipfile


def main():
    command, archive = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(archive) as z:
        if command == "test":
            if len(sys.argv) > 3:
                z.setpassword(sys.argv[3].encode())
            bad = z.testzip()
            if bad is not None:
                print("bad entry:", bad)
                return 1
        elif command == "extract":
            if len(sys.argv) > 4:
                z.setpassword(sys.argv[4].encode())
            z.extractall(sys.argv[3])
        elif command == "list":
            for info in z.infolist():
                print(info.compress_type, info.file_size, info.filename)
        else:
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
