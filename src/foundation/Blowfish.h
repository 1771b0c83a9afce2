#pragma once
// Blowfish in CFB mode with 64-bit feedback, the cipher of two protocols the
// servers and the rendezvous service speak (administration pages, the
// rendezvous datagrams). Each call is one message with a fresh cipher state,
// starting at offset 0 of the given initialisation vector.

#include <cstddef>
#include <cstdint>

namespace blowfish {

// Enciphers (or deciphers) `length` bytes of `input` into `output` (which may
// be `input`) with a key of `keyBytes` bytes (4 to 56). False, with `output`
// untouched, when the key cannot be set up or the cipher is not available
// (logged once).
bool cfb64(bool encrypt, const uint8_t* key, size_t keyBytes, const uint8_t (&iv)[8], const uint8_t* input,
           uint8_t* output, size_t length);

}  // namespace blowfish
