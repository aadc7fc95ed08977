// The SYNTAX clause of an object, from its record's type tag and the type
// word of its definition line.
#pragma once

#include <cstdint>
#include <string>

// A SYNTAX and where its type comes from.
struct SmiSyntax {
    const char *syntax;  // as written after SYNTAX
    const char *module;  // the module to import it from; null for ASN.1's own types
};

// The rows of both type tables, by their tag; OCTET STRING (tag 4) is a
// DisplayString for the words STRING and DisplayString (row 1), a plain
// OCTET STRING for OCTET and OctetString (row 2). BOOLEAN, which SMIv2 does
// not have, is a TruthValue (RFC 2579).
//
// A word of no row (tag 255) is registered all the same, and the module then
// checks no type for it: the SYNTAX is read from the word when it names an
// SMIv2 type or a word of either table (Counter64, Unsigned32, Counter32,
// INTEGER with a carriage return, DisplayString in a conf file), `fromWord`
// set. False when the word names no type.
bool SyntaxFor(uint8_t tag, const std::string &word, SmiSyntax *syntax, bool *fromWord);
