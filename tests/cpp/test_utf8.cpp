#include <gtest/gtest.h>

#include <string>

#include "sylvex/utf8.hpp"

using sylvex::is_valid_utf8;

TEST(Utf8, AcceptsWellFormedText) {
  for (const std::string& text :
       {std::string(""), std::string("plain ascii, longer than eight bytes"), std::string("\0", 1),
        std::string("\xC2\x80"), std::string("\xDF\xBF"), std::string("\xE0\xA0\x80"), std::string("\xED\x9F\xBF"),
        std::string("\xEE\x80\x80"), std::string("\xEF\xBB\xBF(A,B);"), std::string("\xF0\x90\x80\x80"),
        std::string("\xF4\x8F\xBF\xBF"), std::string("abcdefg\xC3\xA9hijklmnop\xE4\xB8\xAD")}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  }
}

TEST(Utf8, RejectsMalformedText) {
  const std::string cases[] = {
      "\x80",              // lone continuation byte
      "\xC0\xAF",          // overlong '/'
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong three-byte form
      "\xF0\x8F\xBF\xBF",  // overlong four-byte form
      "\xED\xA0\x80",      // surrogate U+D800
      "\xED\xBF\xBF",      // surrogate U+DFFF
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",  // lead byte past U+10FFFF
      "\xFF",
      "\xC3",      // cut after the lead byte
      "\xE4\xB8",  // cut inside a three-byte sequence
      "\xC3\x28",  // bad continuation
      "\xE4\x28\xAD",
      "\xF0\x90\x28\x80",
      "abcdefgh\xC3",  // cut right after an ASCII run
  };
  for (const std::string& text : cases) EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
}

TEST(Utf8, EveryTruncationOfAValidTextIsCheckedAtTheCut) {
  const std::string text = "(\xC3\xA9,\xE4\xB8\xAD,\xF0\x9F\x8C\xB3);";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::string prefix = text.substr(0, cut);
    const bool at_boundary = cut == text.size() || (static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80;
    EXPECT_EQ(is_valid_utf8(prefix), at_boundary) << cut;
  }
}
