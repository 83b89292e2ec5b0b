#!/usr/bin/env python3
"""Measures a recording made with -wav, for the sound tests. Reads the file with the wave module
and prints plain numbers on one line:

  format FILE                       channels, sample width, rate, frames
  segments FILE                     start and end (in samples) of every stretch of sound on
                                    either side, silences of 20 ms or more between them
  peak FILE START END [SIDE]        the strongest frequency in the stretch, in Hz
  swing FILE START END              the peak-to-peak swing of the left and of the right side
  motion FILE START END             the largest step between two samples, either side
  harmonic FILE START END           the strongest frequency, and the third harmonic's strength
                                    against it
  frequencies FILE START STEP COUNT the strongest frequency in COUNT windows of STEP samples
  levels FILE START PERIOD COUNT    the swing in COUNT windows of PERIOD samples
  edges FILE START END JUMP         the positions of the jumps larger than JUMP (sign and sample)
  stats FILE                        peak and RMS level of both sides (full scale = 32768),
                                    and the number of samples at the limits
SIDE is 0 (left, the default) or 1 (right)."""
import sys
import wave

import numpy as np


def read(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        channels = w.getnchannels()
    return np.frombuffer(frames, dtype="<i2").reshape(-1, channels).astype(np.float64)


def swing(x):
    return float(x.max() - x.min()) if len(x) else 0.0


def motion(data):
    """The largest step between two samples on either side. The centring filter's drift after a
    stop moves the level by a few steps a sample; any tone or noise moves it by far more."""
    return float(np.abs(np.diff(data, axis=0)).max()) if len(data) > 1 else 0.0


MOVING = 20


def segments(data, rate):
    window = max(1, rate // 1000)
    n = len(data) // window
    active = [motion(data[i * window:(i + 1) * window + 1]) > MOVING for i in range(n)]
    found, start, quiet = [], None, 0
    for i, on in enumerate(active):
        if on:
            if start is None:
                start = i
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet >= 20:  # a noise channel can stay low for 14 bits
                found.append((start, i - quiet + 1))
                start, quiet = None, 0
    if start is not None:
        found.append((start, n - quiet))
    # Each edge to the sample: the first and the last sample that moves.
    out = []
    for a, b in found:
        lo = max(0, a * window - window)
        hi = min(len(data), b * window + window)
        d = np.abs(np.diff(data[lo:hi], axis=0)).max(axis=1)
        moving = np.nonzero(d > MOVING)[0]
        if len(moving):
            out.append((lo + int(moving[0]) + 1, lo + int(moving[-1]) + 1))
    return out


def spectrum(x, rate):
    x = x - x.mean()
    padded = 1 << (max(len(x), 1) * 8 - 1).bit_length()
    s = np.abs(np.fft.rfft(x * np.hanning(len(x)), padded))
    return s, rate / padded


def peak(x, rate):
    s, step = spectrum(x, rate)
    k = int(np.argmax(s[1:])) + 1
    # A parabola through the three bins around the peak.
    if 1 <= k < len(s) - 1:
        a, b, c = s[k - 1], s[k], s[k + 1]
        k = k + 0.5 * (a - c) / (a - 2 * b + c)
    return k * step


def strength_at(x, rate, f):
    s, step = spectrum(x, rate)
    k = int(round(f / step))
    return float(s[max(0, k - 3):k + 4].max())


def main():
    command, path = sys.argv[1], sys.argv[2]
    args = [int(a) for a in sys.argv[3:]]
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        info = (w.getnchannels(), w.getsampwidth(), rate, w.getnframes())
    if command == "format":
        print(*info)
        return
    data = read(path)
    if command == "segments":
        print(*[v for seg in segments(data, rate) for v in seg])
    elif command == "peak":
        side = args[2] if len(args) > 2 else 0
        print("%.3f" % peak(data[args[0]:args[1], side], rate))
    elif command == "swing":
        print(swing(data[args[0]:args[1], 0]), swing(data[args[0]:args[1], 1]))
    elif command == "motion":
        print(motion(data[args[0]:args[1]]))
    elif command == "harmonic":
        x = data[args[0]:args[1], 0]
        f = peak(x, rate)
        print("%.3f %.4f" % (f, strength_at(x, rate, 3 * f) / strength_at(x, rate, f)))
    elif command == "frequencies":
        start, step, count = args
        print(*["%.2f" % peak(data[start + i * step:start + (i + 1) * step, 0], rate)
                for i in range(count)])
    elif command == "levels":
        start, period, count = args
        print(*[swing(data[start + i * period:start + (i + 1) * period, 0]) for i in range(count)])
    elif command == "edges":
        start, end, jump = args
        d = np.diff(data[start:end, 0])
        at = np.nonzero(np.abs(d) > jump)[0]
        print(*["%d:%d" % (1 if d[i] > 0 else -1, start + i + 1) for i in at])
    elif command == "stats":
        full = 32768.0
        peaks = np.abs(data).max(axis=0) / full
        rms = np.sqrt((data ** 2).mean(axis=0)) / full
        at_limit = int((np.abs(data) >= 32767).sum())
        print("%.4f %.4f %.4f %.4f %d" % (peaks[0], peaks[1], rms[0], rms[1], at_limit))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
