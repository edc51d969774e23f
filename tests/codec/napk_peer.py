"""Independent napk codec for the tests: a plain unpacker, a greedy packer and a
straightforward optimal packer written from the format description.

usage: napk_peer.py unpack|greedy|optimal IN OUT
unpack exits with status 2 when the data is damaged."""
import struct
import sys


def unpack(data):
    if len(data) < 8 or data[:4] != b"napk":
        raise ValueError("not napk")
    size = struct.unpack_from("<I", data, 4)[0]
    out = bytearray()
    pos = 8
    while len(out) < size:
        flags = data[pos]
        pos += 1
        for bit in range(8):
            if len(out) == size:
                break
            if flags & (0x80 >> bit):
                dist, length = data[pos] + 1, data[pos + 1] + 3
                pos += 2
                if dist > len(out) or length > size - len(out):
                    raise ValueError("bad copy")
                for _ in range(length):
                    out.append(out[-dist])
            else:
                out.append(data[pos])
                pos += 1
    return bytes(out)


def encode(data, steps):
    """steps: list of (kind, value...) items in order."""
    out = bytearray(b"napk" + struct.pack("<I", len(data)))
    for i, item in enumerate(steps):
        if i % 8 == 0:
            flag_pos = len(out)
            out.append(0)
        if item[0] == "lit":
            out.append(item[1])
        else:
            out[flag_pos] |= 0x80 >> (i % 8)
            out += bytes([item[1] - 1, item[2] - 3])
    return bytes(out)


def longest_match(data, j):
    best, best_d = 0, 0
    for d in range(1, min(j, 256) + 1):
        n = 0
        while j + n < len(data) and n < 258 and data[j + n] == data[j + n - d]:
            n += 1
        if n > best:
            best, best_d = n, d
    return best, best_d


def greedy(data):
    steps, j = [], 0
    while j < len(data):
        n, d = longest_match(data, j)
        if n >= 3:
            steps.append(("copy", d, n))
            j += n
        else:
            steps.append(("lit", data[j]))
            j += 1
    return encode(data, steps)


def optimal(data):
    n = len(data)
    matches = [longest_match(data, j) for j in range(n)]
    cost = [0] * (n + 1)
    step = [1] * (n + 1)
    for j in range(n - 1, -1, -1):
        cost[j], step[j] = cost[j + 1] + 9, 1
        for m in range(3, matches[j][0] + 1):
            if cost[j + m] + 17 < cost[j]:
                cost[j], step[j] = cost[j + m] + 17, m
    steps, j = [], 0
    while j < n:
        if step[j] == 1:
            steps.append(("lit", data[j]))
        else:
            steps.append(("copy", matches[j][1], step[j]))
        j += step[j]
    return encode(data, steps)


def main():
    mode, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    try:
        result = {"unpack": unpack, "greedy": greedy, "optimal": optimal}[mode](data)
    except (ValueError, IndexError):
        sys.exit(2)
    open(dst, "wb").write(result)


if __name__ == "__main__":
    main()
