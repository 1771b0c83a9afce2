#!/usr/bin/python3
"""The rendezvous datagram cipher written apart from the client, on Debian's
python3-cryptography: Blowfish with the 32-byte key, CFB with 64-bit
feedback, the fixed initialisation vector read from the client's header.
Prints the vectors RendezvousTest.cpp holds: key, plaintext, ciphertext.

  rendezvous_vectors.py src/lookup/RendezvousDatagram.h
"""

import re
import sys
import warnings

warnings.simplefilter("ignore")  # Blowfish is deprecated in cryptography

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

text = open(sys.argv[1], encoding="utf-8").read()
m = re.search(r"kDatagramIv\s*=\s*\{([^}]*)\}", text)
iv = bytes(int(x, 16) for x in re.findall(r"0x([0-9a-fA-F]{2})", m.group(1)))
assert len(iv) == 8

for seed in (1, 7):
    key = bytes((seed * 37 + i * 11) & 0xFF for i in range(32))
    clear = bytes((seed + i * 7 + 3) & 0xFF for i in range(90))
    enc = Cipher(algorithms.Blowfish(key), modes.CFB(iv)).encryptor()
    sealed = enc.update(clear) + enc.finalize()
    print('{"%s", "%s", "%s"},' % (key.hex(), clear.hex(), sealed.hex()))
