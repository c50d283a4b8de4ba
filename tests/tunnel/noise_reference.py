#!/usr/bin/python3
"""Independent reference values for the tunnel engine's known-answer tests.

Built only from Python's hashlib (BLAKE2s), hmac and the `cryptography`
package (X25519, ChaCha20-Poly1305), following the Noise_IKpsk2 description
of the WireGuard protocol. Prints one "name value" line per value (hex); the
C++ test holds the same values and, when /usr/bin/python3 with `cryptography`
is present, runs this script and compares.
"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization


def HASH(*parts):
    h = hashlib.blake2s()
    for p in parts:
        h.update(p)
    return h.digest()


def MAC(key, data):
    return hashlib.blake2s(data, digest_size=16, key=key).digest()


def HMAC(key, data):
    return hmac.new(key, data, hashlib.blake2s).digest()


def KDF(n, key, data):
    t0 = HMAC(key, data)
    out, prev = [], b""
    for i in range(1, n + 1):
        prev = HMAC(t0, prev + bytes([i]))
        out.append(prev)
    return out


def raw_public(private_bytes):
    k = X25519PrivateKey.from_private_bytes(private_bytes)
    return k.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def DH(private_bytes, public_bytes):
    return X25519PrivateKey.from_private_bytes(private_bytes).exchange(X25519PublicKey.from_public_bytes(public_bytes))


def AEAD(key, counter, plain, ad):
    return ChaCha20Poly1305(key).encrypt(b"\0" * 4 + struct.pack("<Q", counter), plain, ad)


def clamp(k):
    k = bytearray(k)
    k[0] &= 248
    k[31] = (k[31] & 127) | 64
    return bytes(k)


values = {}
CONSTRUCTION = b"Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s"
IDENTIFIER = b"WireGuard v1 zx2c4 Jason@zx2c4.com"
ck0 = HASH(CONSTRUCTION)
h0 = HASH(ck0, IDENTIFIER)
values["initial_chain_key"] = ck0
values["initial_hash"] = h0

# HMAC, keyed MAC and the key derivation over fixed inputs.
key = bytes(range(32))
data = b"velto tunnel known answer"
values["hmac_blake2s"] = HMAC(key, data)
values["hmac_blake2s_long_key"] = HMAC(bytes(range(100)), data)
values["mac_blake2s"] = MAC(key, data)
t1, t2, t3 = KDF(3, key, data)
values["kdf_t1"], values["kdf_t2"], values["kdf_t3"] = t1, t2, t3

# One initiation from fixed keys, as the initiator builds it.
i_static = clamp(HASH(b"initiator static"))
r_static = clamp(HASH(b"responder static"))
i_eph = clamp(HASH(b"initiator ephemeral"))
i_pub, r_pub, e_pub = raw_public(i_static), raw_public(r_static), raw_public(i_eph)
sender = 0x11223344
timestamp = bytes.fromhex("400000006553f10a05000000")

c, h = ck0, HASH(h0, r_pub)
c = KDF(1, c, e_pub)[0]
h = HASH(h, e_pub)
c, k = KDF(2, c, DH(i_eph, r_pub))
enc_static = AEAD(k, 0, i_pub, h)
h = HASH(h, enc_static)
c, k = KDF(2, c, DH(i_static, r_pub))
enc_time = AEAD(k, 0, timestamp, h)
h = HASH(h, enc_time)
body = struct.pack("<II", 1, sender) + e_pub + enc_static + enc_time
mac1 = MAC(HASH(b"mac1----", r_pub), body)
message = body + mac1 + b"\0" * 16

values["initiator_static_private"] = i_static
values["responder_static_private"] = r_static
values["initiation"] = message
values["initiation_hash"] = h
values["initiation_chain_key"] = c

for name, value in values.items():
    print(name, value.hex())
