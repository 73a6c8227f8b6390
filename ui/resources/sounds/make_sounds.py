#!/usr/bin/env python3
"""Writes the app's five notification sounds as small PCM WAV files.

Run from this folder: python3 make_sounds.py. The output is deterministic,
so the checked-in files can be made again and compared.
"""
import math
import struct
import wave

RATE = 22050

# name: list of (frequency in Hz, seconds)
SOUNDS = {
    "message": [(880, 0.09), (1175, 0.14)],
    "online": [(660, 0.08), (880, 0.08), (1320, 0.12)],
    "system": [(988, 0.22)],
    "filedone": [(1047, 0.08), (1319, 0.08), (1568, 0.16)],
    "inputerror": [(220, 0.16)],
}


def tone(freq, seconds):
    count = int(RATE * seconds)
    fade = max(1, int(RATE * 0.01))
    for i in range(count):
        envelope = min(1.0, i / fade, (count - i) / fade)
        yield int(12000 * envelope * math.sin(2 * math.pi * freq * i / RATE))


def main():
    for name, notes in SOUNDS.items():
        samples = [s for freq, seconds in notes for s in tone(freq, seconds)]
        with wave.open(name + ".wav", "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(struct.pack("<%dh" % len(samples), *samples))


if __name__ == "__main__":
    main()
