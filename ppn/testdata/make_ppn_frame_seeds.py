#!/usr/bin/env python3
"""Writes the seed corpus of ppn_frame_fuzzer: byte 0 picks the cipher
(0 none), then a stream of peer-to-peer frames.

Frame layout, little-endian: u32 length (whole frame), u16 command, u32 crc
of the plain body (0 with no cipher), u32 reserved, varstr source id,
varstr destination id, body. varstr = u16 length + bytes; a property bag =
u32 count + (varstr key, varstr value) pairs in key order."""
import os
import struct
import sys


def varstr(b):
    return struct.pack('<H', len(b)) + b


def props(pairs):
    out = struct.pack('<I', len(pairs))
    for k, v in sorted(pairs):
        out += varstr(k) + varstr(v)
    return out


def frame(command, body=b'', src=b'alice@demo', dst=b'bob@demo'):
    head = struct.pack('<HII', command, 0, 0) + varstr(src) + varstr(dst)
    return struct.pack('<I', 4 + len(head) + len(body)) + head + body


u32 = lambda v: struct.pack('<I', v)
u16 = lambda v: struct.pack('<H', v)
u64 = lambda v: struct.pack('<Q', v)

SEEDS = {
    'register': frame(100, props([(b'version', b'1'), (b'method', b'0')]) + varstr(b'x') + u32(1) +
                      u32(0x0100007F) + u32(0) + varstr(b'')),
    'register_ack': frame(101, props([(b'method', b'1')]) + u32(0) + u32(7)),
    'get_host_addr_ack': frame(115, u32(0) + u32(0) + varstr(b'127.0.0.1') + u16(9000) + varstr(b'h1') +
                               u32(1) + props([]) + u32(1) + varstr(b'10.0.0.2:9001:9002') + u32(0) +
                               props([])),
    'handshake_then_ack': frame(401, props([(b'k', b'v')]) + varstr(b'alice@demo') + varstr(b'h1')) +
                          frame(402, props([]) + u32(1)),
    'file_data_and_ack': frame(501, varstr(b'h1') + u32(0) + varstr(b'hello')) +
                         frame(502, varstr(b'h1') + u32(0) + u64(5)),
    'udp_data_ack': frame(506, varstr(b'h1') + u32(3) + u32(9) + u32(0) + u64(4096) + varstr(b'\xff\x01')),
    'keepalives': frame(305, props([]) + u32(12)) + frame(306, props([]) + u32(1) + u32(2)),
    'finish_and_ulp': frame(403, varstr(b'h1') + props([(b'why', b'done')]) + u32(0)) +
                      frame(404, varstr(b'h1') + props([(b'cmd', b'x')])),
    'detect_and_punch': frame(201, varstr(b'h1') + u32(0x0100007F) + u16(5000)) + frame(203, varstr(b'h1')),
    'short_length_then_more': struct.pack('<I', 17) + frame(301, props([]) + u32(0)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'ppn_frame_corpus')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(b'\x00' + data)


if __name__ == '__main__':
    main()
