"""PAK archives written for the end-to-end tests, byte by byte as the format lays them out: a
12-byte header ("PACK", directory offset, directory length) and 64-byte directory entries
(56-byte zero-padded name, data offset, data length), all little-endian."""
import struct


def write_pak(path, members, directory_first=False):
    """Writes a PAK of (name, bytes) members, names as str or bytes; returns {name: (offset,
    size)}. With directory_first the directory precedes the data, so cutting the file short
    keeps the archive valid while its last members lose bytes."""
    data_start = 12 + 64 * len(members) if directory_first else 12
    entries, places, position = [], {}, data_start
    for name, body in members:
        raw = name.encode() if isinstance(name, str) else name
        entries.append(struct.pack("<56sII", raw, position, len(body)))
        places[name] = (position, len(body))
        position += len(body)
    directory = b"".join(entries)
    dir_ofs = 12 if directory_first else position
    with open(path, "wb") as f:
        f.write(struct.pack("<4sII", b"PACK", dir_ofs, len(directory)))
        if directory_first:
            f.write(directory)
        for _, body in members:
            f.write(body)
        if not directory_first:
            f.write(directory)
    return places
