#!/usr/bin/python3
"""The administration cipher written apart from the client, on Debian's
python3-cryptography: Blowfish, CFB with 64-bit feedback, the key being the
password's UTF-8 bytes zero-padded to at least 8 bytes, and the fixed
initialisation vector read from the client's header.

  admin_cipher.py encrypt HEADER PASSWORD IN OUT   enciphers a file (a page)
  admin_cipher.py vectors HEADER OUT               writes the test vectors

A vectors line: password, key, plaintext and ciphertext, each in hex ("-"
for none); a line with only a password is a password no key can be made of.
"""

import re
import sys
import warnings

warnings.simplefilter("ignore")  # Blowfish is deprecated in cryptography

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def iv_from_header(path):
    text = open(path, encoding="utf-8").read()
    m = re.search(r"kCipherIv\s*\{([^}]*)\}", text)
    if not m:
        sys.exit("no kCipherIv in " + path)
    iv = bytes(int(x, 16) for x in re.findall(r"0x([0-9a-fA-F]{2})", m.group(1)))
    if len(iv) != 8:
        sys.exit("kCipherIv is not 8 bytes")
    return iv


def key_of(password):
    raw = password.encode("utf-8")
    return raw + b"\0" * max(0, 8 - len(raw))


def encrypt(iv, password, plaintext):
    c = Cipher(algorithms.Blowfish(key_of(password)), modes.CFB(iv)).encryptor()
    return c.update(plaintext) + c.finalize()


def block(first, second, third):
    parts = [s.encode("utf-8") for s in (first, second, third)]
    return b"".join(len(p).to_bytes(4, "little") for p in parts) + b"".join(parts)


def vectors(iv):
    passwords = [
        "abc",                      # 3 bytes: padded to 8
        "8bytesPW",                 # 8
        "sixteen-byte-key",         # 16
        "k" * 28 + "fifty-six-bytes-of-password!",  # 56
        "\u00e9\u00e8\u00ea\u00eb",  # 4 characters, 8 bytes
        "",                         # eight zero bytes
    ]
    plaintexts = [
        b"x",
        bytes(range(37)),           # not a whole number of blocks
        block("x", "", ""),         # RemoteExec("x")
        block("uci show network", "showNetwork", "lan"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource/>".encode(),
    ]
    lines = []
    for p in passwords:
        for t in plaintexts:
            lines.append(" ".join(x.hex() or "-" for x in (p.encode(), key_of(p), t, encrypt(iv, p, t))))
    lines.append(("k" * 57).encode().hex())  # 57 bytes: no key
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "encrypt":
        iv = iv_from_header(sys.argv[2])
        data = open(sys.argv[4], "rb").read()
        open(sys.argv[5], "wb").write(encrypt(iv, sys.argv[3], data))
    elif len(sys.argv) == 4 and sys.argv[1] == "vectors":
        iv = iv_from_header(sys.argv[2])
        open(sys.argv[3], "w").write(vectors(iv))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
