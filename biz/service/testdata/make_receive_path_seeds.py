#!/usr/bin/env python3
"""Writes the seed corpus of receive_path_fuzzer: plain link streams (the
bytes after the key exchange, before the server's RC4 cipher).

Frame layout, little-endian: u32 length (whole frame), u16 service, u16
command, u16 serial, u16 result, u8 flags (0x02 compressed), u16-length key,
u8 reserved, u16-length extra, body (compressed: u32 raw length + zlib)."""
import os
import struct
import sys
import zlib


def varstr(b):
    return struct.pack('<H', len(b)) + b


def frame(service, command, body=b'', serial=0, result=200, key=b'', compress=False):
    flags = 0
    if compress:
        body = struct.pack('<I', len(body)) + zlib.compress(body)
        flags = 0x02
    head = struct.pack('<HHHHB', service, command, serial, result, flags) + varstr(key) + b'\x00' + varstr(b'')
    return struct.pack('<I', 4 + len(head) + len(body)) + head + body


def prop(fields):
    """A property body: u32 count, then u32 tag + u16-length value each."""
    out = struct.pack('<I', len(fields))
    for tag, value in fields:
        out += struct.pack('<I', tag) + varstr(value)
    return out


SEEDS = {
    # The first byte also picks where the stream is cut into two reads.
    'presence_sync': frame(10, 200, prop([(0x000A0001, b'bob@example.com')])),
    'peer_message': frame(50, 7, varstr(b'bob@example.com') + varstr(b'hello'), key=b'bob@example.com'),
    'session_message': frame(50, 3, varstr(b'session-1') + varstr(b'hi all'), serial=9),
    'userinfo_changed_and_sync': frame(21, 101, varstr(b'bob@example.com')) + frame(21, 200, prop([])),
    'departments_push_compressed': frame(400, 200, prop([(0x01900001, b'd' * 1500)]), compress=True),
    'employees_push': frame(400, 201, prop([(0x01900002, b'e1')])),
    'broadcast': frame(400, 206, varstr(b'notice')),
    'scheduler_push': frame(330, 21, prop([(0x014A0001, b'item')])),
    'notify_relay': frame(12, 1, frame(50, 7, varstr(b'x'))[4:]),
    'unregistered_service_then_bad_length': frame(999, 1, b'kept') + struct.pack('<I', 3),
    'reply_error_code': frame(21, 2, b'', serial=1, result=403),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'receive_path_corpus')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
