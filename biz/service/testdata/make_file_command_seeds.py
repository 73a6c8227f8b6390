#!/usr/bin/env python3
"""Writes the seed corpus of file_command_router_fuzzer. The target reads
its input with libFuzzer's FuzzedDataProvider, which takes integers from the
END of the input and strings from the front, so the seeds are built the same
way: each message is (sender, command, flag[, id, count, index, completion
choice]) taken from the tail and its text from the head.

Texts follow the file commands: fields joined by "::", an offer being
"kind::handle::online::group::file id::path::size" (kind 0 a file, 2 a
folder with its list of files)."""
import os
import struct
import sys

COMMANDS = [1001, 1002, 1003, 1004, 1005, 1006, 1008, 1011, 1007, 0]


class Seed:
    """Builds what a FuzzedDataProvider would read back in order."""

    def __init__(self):
        self.head = b''
        self.tail = b''  # read backwards: the last byte first

    def byte(self, v):
        self.tail = bytes([v & 0xFF]) + self.tail

    def count(self, v):
        # ConsumeIntegralInRange(0, 300) takes two bytes, the first read the
        # high one.
        self.byte(v >> 8)
        self.byte(v)

    def text(self, s):
        # ConsumeRandomLengthString: "\\" followed by another byte than "\\"
        # ends the string; a doubled backslash is one.
        self.head += s.replace(b'\\', b'\\\\') + b'\\n'

    def message(self, sender, command, text, part=None):
        self.byte(sender)
        self.byte(COMMANDS.index(command))
        if part is None:
            self.byte(0)
        else:
            flag, msg_id, count, index = part
            self.byte(flag)
            self.byte(msg_id)
            self.count(count)
            self.count(index)
            self.byte(0)  # no completion tag
        self.text(text)

    def bytes(self):
        return self.head + self.tail


def offer_file(handle, name, size):
    return b'0::%s::1::G1::F1::%s::%d' % (handle, name, size)


def offer_folder(handle):
    return (b'2::%s::1::/home/a/dir::dir\\empty::G2::f1::/home/a/dir/a.txt::5::G2::f2::/home/a/dir/sub/b.bin::70000'
            % handle)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'file_command_corpus')
    os.makedirs(out, exist_ok=True)
    seeds = {}
    s = Seed()
    s.message(0, 1001, offer_file(b'h1', b'/home/a/thesis.docx', 12))
    s.message(0, 1003, b'G1::F1::h1')
    seeds['offer_then_cancel'] = s
    s = Seed()
    s.message(1, 1001, offer_folder(b'h2'))
    s.message(1, 1004, b'G2::0::h2')
    seeds['folder_offer_then_abort'] = s
    s = Seed()
    text = offer_file(b'h3', b'/x/' + b'n' * 40, 99)
    s.message(2, 1001, text[:20], (1, 0, 3, 0))
    s.message(2, 1001, text[40:], (3, 0, 3, 2))
    s.message(2, 1001, text[20:40], (2, 0, 3, 1))
    seeds['offer_in_parts'] = s
    s = Seed()
    s.message(0, 1001, offer_file(b'h4', b'/a/b', 1))
    s.message(0, 1008, b'G1::F1::h4::h5')
    s.message(0, 1011, b'G1::F1::5::h5')
    s.message(1, 1002, b'G1::F1::h4')
    seeds['resume_error_other_sender'] = s
    for name, seed in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(seed.bytes())


if __name__ == '__main__':
    main()
