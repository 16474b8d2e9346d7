// SPDX-License-Identifier: MIT
// Code page 437 to UTF-8.
#include "stream/cp437.h"

// Turns single code page 437 bytes into UTF-8 text, and separately tells whether bytes already
// form a multibyte UTF-8 sequence. The table is indexed by the byte value itself, so the order of
// its 256 entries is the mapping: 0x80 gives C3 87, the letter Ç. An entry holds one to three
// bytes and the NUL that ends it, which fills the four chars. Bytes 0x01 to 0x1F give their
// graphic characters, not control codes, and byte 0 gives a space. The function shares no state
// with the table.
const char cp437_utf8[256][4] = {
    " ", "\xE2\x98\xBA", "\xE2\x98\xBB", "\xE2\x99\xA5", "\xE2\x99\xA6", "\xE2\x99\xA3", "\xE2\x99\xA0", "\xE2\x80\xA2",  // 00  ☺☻♥♦♣♠•
    "\xE2\x97\x98", "\xE2\x97\x8B", "\xE2\x97\x99", "\xE2\x99\x82", "\xE2\x99\x80", "\xE2\x99\xAA", "\xE2\x99\xAB", "\xE2\x98\xBC",  // 08 ◘○◙♂♀♪♫☼
    "\xE2\x96\xBA", "\xE2\x97\x84", "\xE2\x86\x95", "\xE2\x80\xBC", "\xC2\xB6", "\xC2\xA7", "\xE2\x96\xAC", "\xE2\x86\xA8",  // 10 ►◄↕‼¶§▬↨
    "\xE2\x86\x91", "\xE2\x86\x93", "\xE2\x86\x92", "\xE2\x86\x90", "\xE2\x88\x9F", "\xE2\x86\x94", "\xE2\x96\xB2", "\xE2\x96\xBC",  // 18 ↑↓→←∟↔▲▼
    " ", "!", "\"", "#", "$", "%", "&", "'",  // 20  !"#$%&'
    "(", ")", "*", "+", ",", "-", ".", "/",  // 28 ()*+,-./
    "0", "1", "2", "3", "4", "5", "6", "7",  // 30 01234567
    "8", "9", ":", ";", "<", "=", ">", "?",  // 38 89:;<=>?
    "@", "A", "B", "C", "D", "E", "F", "G",  // 40 @ABCDEFG
    "H", "I", "J", "K", "L", "M", "N", "O",  // 48 HIJKLMNO
    "P", "Q", "R", "S", "T", "U", "V", "W",  // 50 PQRSTUVW
    "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 58 XYZ[\]^_
    "`", "a", "b", "c", "d", "e", "f", "g",  // 60 `abcdefg
    "h", "i", "j", "k", "l", "m", "n", "o",  // 68 hijklmno
    "p", "q", "r", "s", "t", "u", "v", "w",  // 70 pqrstuvw
    "x", "y", "z", "{", "|", "}", "~", "\xE2\x8C\x82",  // 78 xyz{|}~ 
    "\xC3\x87", "\xC3\xBC", "\xC3\xA9", "\xC3\xA2", "\xC3\xA4", "\xC3\xA0", "\xC3\xA5", "\xC3\xA7",  // 80 Çüéâäàåç
    "\xC3\xAA", "\xC3\xAB", "\xC3\xA8", "\xC3\xAF", "\xC3\xAE", "\xC3\xAC", "\xC3\x84", "\xC3\x85",  // 88 êëèïîìÄÅ
    "\xC3\x89", "\xC3\xA6", "\xC3\x86", "\xC3\xB4", "\xC3\xB6", "\xC3\xB2", "\xC3\xBB", "\xC3\xB9",  // 90 ÉæÆôöòûù
    "\xC3\xBF", "\xC3\x96", "\xC3\x9C", "\xC2\xA2", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA7", "\xC6\x92",  // 98 ÿÖÜ¢£¥₧ƒ
    "\xC3\xA1", "\xC3\xAD", "\xC3\xB3", "\xC3\xBA", "\xC3\xB1", "\xC3\x91", "\xC2\xAA", "\xC2\xBA",  // A0 áíóúñÑªº
    "\xC2\xBF", "\xE2\x8C\x90", "\xC2\xAC", "\xC2\xBD", "\xC2\xBC", "\xC2\xA1", "\xC2\xAB", "\xC2\xBB",  // A8 ¿⌐¬½¼¡«»
    "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93", "\xE2\x94\x82", "\xE2\x94\xA4", "\xE2\x95\xA1", "\xE2\x95\xA2", "\xE2\x95\x96",  // B0 ░▒▓│┤╡╢╖
    "\xE2\x95\x95", "\xE2\x95\xA3", "\xE2\x95\x91", "\xE2\x95\x97", "\xE2\x95\x9D", "\xE2\x95\x9C", "\xE2\x95\x9B", "\xE2\x94\x90",  // B8 ╕╣║╗╝╜╛┐
    "\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\xAC", "\xE2\x94\x9C", "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x95\x9E", "\xE2\x95\x9F",  // C0 └┴┬├─┼╞╟
    "\xE2\x95\x9A", "\xE2\x95\x94", "\xE2\x95\xA9", "\xE2\x95\xA6", "\xE2\x95\xA0", "\xE2\x95\x90", "\xE2\x95\xAC", "\xE2\x95\xA7",  // C8 ╚╔╩╦╠═╬╧
    "\xE2\x95\xA8", "\xE2\x95\xA4", "\xE2\x95\xA5", "\xE2\x95\x99", "\xE2\x95\x98", "\xE2\x95\x92", "\xE2\x95\x93", "\xE2\x95\xAB",  // D0 ╨╤╥╙╘╒╓╫
    "\xE2\x95\xAA", "\xE2\x94\x98", "\xE2\x94\x8C", "\xE2\x96\x88", "\xE2\x96\x84", "\xE2\x96\x8C", "\xE2\x96\x90", "\xE2\x96\x80",  // D8 ╪┘┌█▄▌▐▀
    "\xCE\xB1", "\xC3\x9F", "\xCE\x93", "\xCF\x80", "\xCE\xA3", "\xCF\x83", "\xC2\xB5", "\xCF\x84",  // E0 αßΓπΣσµτ
    "\xCE\xA6", "\xCE\x98", "\xCE\xA9", "\xCE\xB4", "\xE2\x88\x9E", "\xCF\x86", "\xCE\xB5", "\xE2\x88\xA9",  // E8 ΦΘΩδ∞φε∩
    "\xE2\x89\xA1", "\xC2\xB1", "\xE2\x89\xA5", "\xE2\x89\xA4", "\xE2\x8C\xA0", "\xE2\x8C\xA1", "\xC3\xB7", "\xE2\x89\x88",  // F0 ≡±≥≤⌠⌡÷≈
    "\xC2\xB0", "\xE2\x88\x99", "\xC2\xB7", "\xE2\x88\x9A", "\xE2\x81\xBF", "\xC2\xB2", "\xE2\x96\xA0", "\xC2\xA0",  // F8 °∙·√ⁿ²■ 
};

// Gives 2 to 4 for a complete valid sequence at p, 0 where none starts, and -1 where the bytes
// present are valid but the run ends too early. The lead byte is read before `available` is looked
// at, so at least one byte must be there.
int utf8_sequence_length(const unsigned char* p, size_t available) {
  unsigned lead = p[0];
  int length;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 9F BF would be U+07FF, which already fits in two bytes as DF BF.
    if (lead == 0xE0) low = 0xA0;       // overlong below U+0800
    if (lead == 0xED) high = 0x9F;      // surrogates U+D800 to U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;       // overlong below U+10000
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (lead == 0xF4) high = 0x8F;      // past U+10FFFF
  } else {
    // ASCII ends here too, as do stray continuation bytes and the leads C0, C1 and F5 to FF, so 0
    // alone does not mean a bad byte.
    return 0;
  }
  for (int i = 1; i < length; i++) {
    // Tested before each read, so nothing past `available` is touched. With two bytes available,
    // E2 98 gives -1, but E2 41 gives 0 because the bad second byte is met first.
    if (static_cast<size_t>(i) >= available) return -1;
    unsigned byte = p[i];
    // Only the second byte has the narrowed range; later ones may be anything from 0x80 to 0xBF.
    if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return 0;
  }
  return length;
}
