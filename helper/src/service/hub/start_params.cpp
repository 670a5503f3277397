// The start body reader. Its messages, and the positions they report, reach the client verbatim
// in the 400 reply and must not drift, so every rule below is deliberate, the odd corners too:
// which position an error points at (often one byte past the culprit), which error wins when two
// apply, and how numbers and strings are shown inside "invalid type" messages.
#include "service/hub/start_params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace hub {
namespace {

constexpr int kEof = -1;

constexpr char kEofList[] = "EOF while parsing a list";
constexpr char kEofObject[] = "EOF while parsing an object";
constexpr char kEofString[] = "EOF while parsing a string";
constexpr char kEofValue[] = "EOF while parsing a value";
constexpr char kExpectedColon[] = "expected `:`";
constexpr char kExpectedListCommaOrEnd[] = "expected `,` or `]`";
constexpr char kExpectedObjectCommaOrEnd[] = "expected `,` or `}`";
constexpr char kExpectedIdent[] = "expected ident";
constexpr char kExpectedValue[] = "expected value";
constexpr char kInvalidEscape[] = "invalid escape";
constexpr char kInvalidNumber[] = "invalid number";
constexpr char kNumberOutOfRange[] = "number out of range";
constexpr char kInvalidUnicode[] = "invalid unicode code point";
constexpr char kControlCharacter[] = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr char kKeyMustBeString[] = "key must be a string";
constexpr char kLoneSurrogate[] = "lone leading surrogate in hex escape";
constexpr char kTrailingComma[] = "trailing comma";
constexpr char kTrailingCharacters[] = "trailing characters";
constexpr char kEndOfHexEscape[] = "unexpected end of hex escape";

constexpr char kExpectRecord[] = "struct StartParams";
constexpr char kExpectString[] = "a string";

// Code points from U+0080 up that a quoted value in a message shows as \u{...}: grapheme
// extenders and everything that does not print (unassigned, format, private use, separators).
constexpr std::pair<char32_t, char32_t> kEscapedRanges[] = {
    {0x80, 0xA0}, {0xAD, 0xAD}, {0x300, 0x36F}, {0x378, 0x379}, {0x380, 0x383}, {0x38B, 0x38B},
    {0x38D, 0x38D}, {0x3A2, 0x3A2}, {0x483, 0x489}, {0x530, 0x530}, {0x557, 0x558}, {0x58B, 0x58C},
    {0x590, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2}, {0x5C4, 0x5C5}, {0x5C7, 0x5CF}, {0x5EB, 0x5EE},
    {0x5F5, 0x605}, {0x610, 0x61A}, {0x61C, 0x61C}, {0x64B, 0x65F}, {0x670, 0x670}, {0x6D6, 0x6DD},
    {0x6DF, 0x6E4}, {0x6E7, 0x6E8}, {0x6EA, 0x6ED}, {0x70E, 0x70F}, {0x711, 0x711}, {0x730, 0x74C},
    {0x7A6, 0x7B0}, {0x7B2, 0x7BF}, {0x7EB, 0x7F3}, {0x7FB, 0x7FD}, {0x816, 0x819}, {0x81B, 0x823},
    {0x825, 0x827}, {0x829, 0x82F}, {0x83F, 0x83F}, {0x859, 0x85D}, {0x85F, 0x85F}, {0x86B, 0x86F},
    {0x890, 0x89F}, {0x8CA, 0x902}, {0x93A, 0x93A}, {0x93C, 0x93C}, {0x941, 0x948}, {0x94D, 0x94D},
    {0x951, 0x957}, {0x962, 0x963}, {0x981, 0x981}, {0x984, 0x984}, {0x98D, 0x98E}, {0x991, 0x992},
    {0x9A9, 0x9A9}, {0x9B1, 0x9B1}, {0x9B3, 0x9B5}, {0x9BA, 0x9BC}, {0x9BE, 0x9BE}, {0x9C1, 0x9C6},
    {0x9C9, 0x9CA}, {0x9CD, 0x9CD}, {0x9CF, 0x9DB}, {0x9DE, 0x9DE}, {0x9E2, 0x9E5}, {0x9FE, 0xA02},
    {0xA04, 0xA04}, {0xA0B, 0xA0E}, {0xA11, 0xA12}, {0xA29, 0xA29}, {0xA31, 0xA31}, {0xA34, 0xA34},
    {0xA37, 0xA37}, {0xA3A, 0xA3D}, {0xA41, 0xA58}, {0xA5D, 0xA5D}, {0xA5F, 0xA65}, {0xA70, 0xA71},
    {0xA75, 0xA75}, {0xA77, 0xA82}, {0xA84, 0xA84}, {0xA8E, 0xA8E}, {0xA92, 0xA92}, {0xAA9, 0xAA9},
    {0xAB1, 0xAB1}, {0xAB4, 0xAB4}, {0xABA, 0xABC}, {0xAC1, 0xAC8}, {0xACA, 0xACA}, {0xACD, 0xACF},
    {0xAD1, 0xADF}, {0xAE2, 0xAE5}, {0xAF2, 0xAF8}, {0xAFA, 0xB01}, {0xB04, 0xB04}, {0xB0D, 0xB0E},
    {0xB11, 0xB12}, {0xB29, 0xB29}, {0xB31, 0xB31}, {0xB34, 0xB34}, {0xB3A, 0xB3C}, {0xB3E, 0xB3F},
    {0xB41, 0xB46}, {0xB49, 0xB4A}, {0xB4D, 0xB5B}, {0xB5E, 0xB5E}, {0xB62, 0xB65}, {0xB78, 0xB82},
    {0xB84, 0xB84}, {0xB8B, 0xB8D}, {0xB91, 0xB91}, {0xB96, 0xB98}, {0xB9B, 0xB9B}, {0xB9D, 0xB9D},
    {0xBA0, 0xBA2}, {0xBA5, 0xBA7}, {0xBAB, 0xBAD}, {0xBBA, 0xBBE}, {0xBC0, 0xBC0}, {0xBC3, 0xBC5},
    {0xBC9, 0xBC9}, {0xBCD, 0xBCF}, {0xBD1, 0xBE5}, {0xBFB, 0xC00}, {0xC04, 0xC04}, {0xC0D, 0xC0D},
    {0xC11, 0xC11}, {0xC29, 0xC29}, {0xC3A, 0xC3C}, {0xC3E, 0xC40}, {0xC45, 0xC57}, {0xC5B, 0xC5B},
    {0xC5E, 0xC5F}, {0xC62, 0xC65}, {0xC70, 0xC76}, {0xC81, 0xC81}, {0xC8D, 0xC8D}, {0xC91, 0xC91},
    {0xCA9, 0xCA9}, {0xCB4, 0xCB4}, {0xCBA, 0xCBC}, {0xCBF, 0xCC0}, {0xCC2, 0xCC2}, {0xCC5, 0xCDB},
    {0xCDF, 0xCDF}, {0xCE2, 0xCE5}, {0xCF0, 0xCF0}, {0xCF4, 0xD01}, {0xD0D, 0xD0D}, {0xD11, 0xD11},
    {0xD3B, 0xD3C}, {0xD3E, 0xD3E}, {0xD41, 0xD45}, {0xD49, 0xD49}, {0xD4D, 0xD4D}, {0xD50, 0xD53},
    {0xD57, 0xD57}, {0xD62, 0xD65}, {0xD80, 0xD81}, {0xD84, 0xD84}, {0xD97, 0xD99}, {0xDB2, 0xDB2},
    {0xDBC, 0xDBC}, {0xDBE, 0xDBF}, {0xDC7, 0xDCF}, {0xDD2, 0xDD7}, {0xDDF, 0xDE5}, {0xDF0, 0xDF1},
    {0xDF5, 0xE00}, {0xE31, 0xE31}, {0xE34, 0xE3E}, {0xE47, 0xE4E}, {0xE5C, 0xE80}, {0xE83, 0xE83},
    {0xE85, 0xE85}, {0xE8B, 0xE8B}, {0xEA4, 0xEA4}, {0xEA6, 0xEA6}, {0xEB1, 0xEB1}, {0xEB4, 0xEBC},
    {0xEBE, 0xEBF}, {0xEC5, 0xEC5}, {0xEC7, 0xECF}, {0xEDA, 0xEDB}, {0xEE0, 0xEFF}, {0xF18, 0xF19},
    {0xF35, 0xF35}, {0xF37, 0xF37}, {0xF39, 0xF39}, {0xF48, 0xF48}, {0xF6D, 0xF7E}, {0xF80, 0xF84},
    {0xF86, 0xF87}, {0xF8D, 0xFBD}, {0xFC6, 0xFC6}, {0xFCD, 0xFCD}, {0xFDB, 0xFFF},
    {0x102D, 0x1030}, {0x1032, 0x1037}, {0x1039, 0x103A}, {0x103D, 0x103E}, {0x1058, 0x1059},
    {0x105E, 0x1060}, {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108D, 0x108D},
    {0x109D, 0x109D}, {0x10C6, 0x10C6}, {0x10C8, 0x10CC}, {0x10CE, 0x10CF}, {0x1249, 0x1249},
    {0x124E, 0x124F}, {0x1257, 0x1257}, {0x1259, 0x1259}, {0x125E, 0x125F}, {0x1289, 0x1289},
    {0x128E, 0x128F}, {0x12B1, 0x12B1}, {0x12B6, 0x12B7}, {0x12BF, 0x12BF}, {0x12C1, 0x12C1},
    {0x12C6, 0x12C7}, {0x12D7, 0x12D7}, {0x1311, 0x1311}, {0x1316, 0x1317}, {0x135B, 0x135F},
    {0x137D, 0x137F}, {0x139A, 0x139F}, {0x13F6, 0x13F7}, {0x13FE, 0x13FF}, {0x1680, 0x1680},
    {0x169D, 0x169F}, {0x16F9, 0x16FF}, {0x1712, 0x171E}, {0x1732, 0x1734}, {0x1737, 0x173F},
    {0x1752, 0x175F}, {0x176D, 0x176D}, {0x1771, 0x177F}, {0x17B4, 0x17B5}, {0x17B7, 0x17BD},
    {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DF}, {0x17EA, 0x17EF}, {0x17FA, 0x17FF},
    {0x180B, 0x180F}, {0x181A, 0x181F}, {0x1879, 0x187F}, {0x1885, 0x1886}, {0x18A9, 0x18A9},
    {0x18AB, 0x18AF}, {0x18F6, 0x18FF}, {0x191F, 0x1922}, {0x1927, 0x1928}, {0x192C, 0x192F},
    {0x1932, 0x1932}, {0x1939, 0x193F}, {0x1941, 0x1943}, {0x196E, 0x196F}, {0x1975, 0x197F},
    {0x19AC, 0x19AF}, {0x19CA, 0x19CF}, {0x19DB, 0x19DD}, {0x1A17, 0x1A18}, {0x1A1B, 0x1A1D},
    {0x1A56, 0x1A56}, {0x1A58, 0x1A60}, {0x1A62, 0x1A62}, {0x1A65, 0x1A6C}, {0x1A73, 0x1A7F},
    {0x1A8A, 0x1A8F}, {0x1A9A, 0x1A9F}, {0x1AAE, 0x1B03}, {0x1B34, 0x1B3D}, {0x1B42, 0x1B44},
    {0x1B4D, 0x1B4D}, {0x1B6B, 0x1B73}, {0x1B80, 0x1B81}, {0x1BA2, 0x1BA5}, {0x1BA8, 0x1BAD},
    {0x1BE6, 0x1BE6}, {0x1BE8, 0x1BE9}, {0x1BED, 0x1BED}, {0x1BEF, 0x1BFB}, {0x1C2C, 0x1C33},
    {0x1C36, 0x1C3A}, {0x1C4A, 0x1C4C}, {0x1C8B, 0x1C8F}, {0x1CBB, 0x1CBC}, {0x1CC8, 0x1CD2},
    {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8}, {0x1CED, 0x1CED}, {0x1CF4, 0x1CF4}, {0x1CF8, 0x1CF9},
    {0x1CFB, 0x1CFF}, {0x1DC0, 0x1DFF}, {0x1F16, 0x1F17}, {0x1F1E, 0x1F1F}, {0x1F46, 0x1F47},
    {0x1F4E, 0x1F4F}, {0x1F58, 0x1F58}, {0x1F5A, 0x1F5A}, {0x1F5C, 0x1F5C}, {0x1F5E, 0x1F5E},
    {0x1F7E, 0x1F7F}, {0x1FB5, 0x1FB5}, {0x1FC5, 0x1FC5}, {0x1FD4, 0x1FD5}, {0x1FDC, 0x1FDC},
    {0x1FF0, 0x1FF1}, {0x1FF5, 0x1FF5}, {0x1FFF, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F},
    {0x2072, 0x2073}, {0x208F, 0x208F}, {0x209D, 0x209F}, {0x20C2, 0x20FF}, {0x218C, 0x218F},
    {0x242A, 0x243F}, {0x244B, 0x245F}, {0x2B74, 0x2B75}, {0x2CEF, 0x2CF1}, {0x2CF4, 0x2CF8},
    {0x2D26, 0x2D26}, {0x2D28, 0x2D2C}, {0x2D2E, 0x2D2F}, {0x2D68, 0x2D6E}, {0x2D71, 0x2D7F},
    {0x2D97, 0x2D9F}, {0x2DA7, 0x2DA7}, {0x2DAF, 0x2DAF}, {0x2DB7, 0x2DB7}, {0x2DBF, 0x2DBF},
    {0x2DC7, 0x2DC7}, {0x2DCF, 0x2DCF}, {0x2DD7, 0x2DD7}, {0x2DDF, 0x2DFF}, {0x2E5E, 0x2E7F},
    {0x2E9A, 0x2E9A}, {0x2EF4, 0x2EFF}, {0x2FD6, 0x2FEF}, {0x3000, 0x3000}, {0x302A, 0x302F},
    {0x3040, 0x3040}, {0x3097, 0x309A}, {0x3100, 0x3104}, {0x3130, 0x3130}, {0x318F, 0x318F},
    {0x31E6, 0x31EE}, {0x321F, 0x321F}, {0xA48D, 0xA48F}, {0xA4C7, 0xA4CF}, {0xA62C, 0xA63F},
    {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xA6F8, 0xA6FF},
    {0xA7DD, 0xA7F0}, {0xA802, 0xA802}, {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA825, 0xA826},
    {0xA82C, 0xA82F}, {0xA83A, 0xA83F}, {0xA878, 0xA87F}, {0xA8C4, 0xA8CD}, {0xA8DA, 0xA8F1},
    {0xA8FF, 0xA8FF}, {0xA926, 0xA92D}, {0xA947, 0xA951}, {0xA953, 0xA95E}, {0xA97D, 0xA982},
    {0xA9B3, 0xA9B3}, {0xA9B6, 0xA9B9}, {0xA9BC, 0xA9BD}, {0xA9C0, 0xA9C0}, {0xA9CE, 0xA9CE},
    {0xA9DA, 0xA9DD}, {0xA9E5, 0xA9E5}, {0xA9FF, 0xA9FF}, {0xAA29, 0xAA2E}, {0xAA31, 0xAA32},
    {0xAA35, 0xAA3F}, {0xAA43, 0xAA43}, {0xAA4C, 0xAA4C}, {0xAA4E, 0xAA4F}, {0xAA5A, 0xAA5B},
    {0xAA7C, 0xAA7C}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8}, {0xAABE, 0xAABF},
    {0xAAC1, 0xAAC1}, {0xAAC3, 0xAADA}, {0xAAEC, 0xAAED}, {0xAAF6, 0xAB00}, {0xAB07, 0xAB08},
    {0xAB0F, 0xAB10}, {0xAB17, 0xAB1F}, {0xAB27, 0xAB27}, {0xAB2F, 0xAB2F}, {0xAB6C, 0xAB6F},
    {0xABE5, 0xABE5}, {0xABE8, 0xABE8}, {0xABED, 0xABEF}, {0xABFA, 0xABFF}, {0xD7A4, 0xD7AF},
    {0xD7C7, 0xD7CA}, {0xD7FC, 0xD7FF}, {0xE000, 0xF8FF}, {0xFA6E, 0xFA6F}, {0xFADA, 0xFAFF},
    {0xFB07, 0xFB12}, {0xFB18, 0xFB1C}, {0xFB1E, 0xFB1E}, {0xFB37, 0xFB37}, {0xFB3D, 0xFB3D},
    {0xFB3F, 0xFB3F}, {0xFB42, 0xFB42}, {0xFB45, 0xFB45}, {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F},
    {0xFE1A, 0xFE2F}, {0xFE53, 0xFE53}, {0xFE67, 0xFE67}, {0xFE6C, 0xFE6F}, {0xFE75, 0xFE75},
    {0xFEFD, 0xFF00}, {0xFF9E, 0xFF9F}, {0xFFBF, 0xFFC1}, {0xFFC8, 0xFFC9}, {0xFFD0, 0xFFD1},
    {0xFFD8, 0xFFD9}, {0xFFDD, 0xFFDF}, {0xFFE7, 0xFFE7}, {0xFFEF, 0xFFFB}, {0xFFFE, 0xFFFF},
    {0x1000C, 0x1000C}, {0x10027, 0x10027}, {0x1003B, 0x1003B}, {0x1003E, 0x1003E},
    {0x1004E, 0x1004F}, {0x1005E, 0x1007F}, {0x100FB, 0x100FF}, {0x10103, 0x10106},
    {0x10134, 0x10136}, {0x1018F, 0x1018F}, {0x1019D, 0x1019F}, {0x101A1, 0x101CF},
    {0x101FD, 0x1027F}, {0x1029D, 0x1029F}, {0x102D1, 0x102E0}, {0x102FC, 0x102FF},
    {0x10324, 0x1032C}, {0x1034B, 0x1034F}, {0x10376, 0x1037F}, {0x1039E, 0x1039E},
    {0x103C4, 0x103C7}, {0x103D6, 0x103FF}, {0x1049E, 0x1049F}, {0x104AA, 0x104AF},
    {0x104D4, 0x104D7}, {0x104FC, 0x104FF}, {0x10528, 0x1052F}, {0x10564, 0x1056E},
    {0x1057B, 0x1057B}, {0x1058B, 0x1058B}, {0x10593, 0x10593}, {0x10596, 0x10596},
    {0x105A2, 0x105A2}, {0x105B2, 0x105B2}, {0x105BA, 0x105BA}, {0x105BD, 0x105BF},
    {0x105F4, 0x105FF}, {0x10737, 0x1073F}, {0x10756, 0x1075F}, {0x10768, 0x1077F},
    {0x10786, 0x10786}, {0x107B1, 0x107B1}, {0x107BB, 0x107FF}, {0x10806, 0x10807},
    {0x10809, 0x10809}, {0x10836, 0x10836}, {0x10839, 0x1083B}, {0x1083D, 0x1083E},
    {0x10856, 0x10856}, {0x1089F, 0x108A6}, {0x108B0, 0x108DF}, {0x108F3, 0x108F3},
    {0x108F6, 0x108FA}, {0x1091C, 0x1091E}, {0x1093A, 0x1093E}, {0x1095A, 0x1097F},
    {0x109B8, 0x109BB}, {0x109D0, 0x109D1}, {0x10A01, 0x10A0F}, {0x10A14, 0x10A14},
    {0x10A18, 0x10A18}, {0x10A36, 0x10A3F}, {0x10A49, 0x10A4F}, {0x10A59, 0x10A5F},
    {0x10AA0, 0x10ABF}, {0x10AE5, 0x10AEA}, {0x10AF7, 0x10AFF}, {0x10B36, 0x10B38},
    {0x10B56, 0x10B57}, {0x10B73, 0x10B77}, {0x10B92, 0x10B98}, {0x10B9D, 0x10BA8},
    {0x10BB0, 0x10BFF}, {0x10C49, 0x10C7F}, {0x10CB3, 0x10CBF}, {0x10CF3, 0x10CF9},
    {0x10D24, 0x10D2F}, {0x10D3A, 0x10D3F}, {0x10D66, 0x10D6D}, {0x10D86, 0x10D8D},
    {0x10D90, 0x10E5F}, {0x10E7F, 0x10E7F}, {0x10EAA, 0x10EAC}, {0x10EAE, 0x10EAF},
    {0x10EB2, 0x10EC1}, {0x10EC8, 0x10ECF}, {0x10ED9, 0x10EFF}, {0x10F28, 0x10F2F},
    {0x10F46, 0x10F50}, {0x10F5A, 0x10F6F}, {0x10F82, 0x10F85}, {0x10F8A, 0x10FAF},
    {0x10FCC, 0x10FDF}, {0x10FF7, 0x10FFF}, {0x11001, 0x11001}, {0x11038, 0x11046},
    {0x1104E, 0x11051}, {0x11070, 0x11070}, {0x11073, 0x11074}, {0x11076, 0x11081},
    {0x110B3, 0x110B6}, {0x110B9, 0x110BA}, {0x110BD, 0x110BD}, {0x110C2, 0x110CF},
    {0x110E9, 0x110EF}, {0x110FA, 0x11102}, {0x11127, 0x1112B}, {0x1112D, 0x11135},
    {0x11148, 0x1114F}, {0x11173, 0x11173}, {0x11177, 0x11181}, {0x111B6, 0x111BE},
    {0x111C0, 0x111C0}, {0x111C9, 0x111CC}, {0x111CF, 0x111CF}, {0x111E0, 0x111E0},
    {0x111F5, 0x111FF}, {0x11212, 0x11212}, {0x1122F, 0x11231}, {0x11234, 0x11237},
    {0x1123E, 0x1123E}, {0x11241, 0x1127F}, {0x11287, 0x11287}, {0x11289, 0x11289},
    {0x1128E, 0x1128E}, {0x1129E, 0x1129E}, {0x112AA, 0x112AF}, {0x112DF, 0x112DF},
    {0x112E3, 0x112EF}, {0x112FA, 0x11301}, {0x11304, 0x11304}, {0x1130D, 0x1130E},
    {0x11311, 0x11312}, {0x11329, 0x11329}, {0x11331, 0x11331}, {0x11334, 0x11334},
    {0x1133A, 0x1133C}, {0x1133E, 0x1133E}, {0x11340, 0x11340}, {0x11345, 0x11346},
    {0x11349, 0x1134A}, {0x1134D, 0x1134F}, {0x11351, 0x1135C}, {0x11364, 0x1137F},
    {0x1138A, 0x1138A}, {0x1138C, 0x1138D}, {0x1138F, 0x1138F}, {0x113B6, 0x113B6},
    {0x113B8, 0x113B8}, {0x113BB, 0x113C9}, {0x113CB, 0x113CB}, {0x113CE, 0x113D0},
    {0x113D2, 0x113D2}, {0x113D6, 0x113D6}, {0x113D9, 0x113FF}, {0x11438, 0x1143F},
    {0x11442, 0x11444}, {0x11446, 0x11446}, {0x1145C, 0x1145C}, {0x1145E, 0x1145E},
    {0x11462, 0x1147F}, {0x114B0, 0x114B0}, {0x114B3, 0x114B8}, {0x114BA, 0x114BA},
    {0x114BD, 0x114BD}, {0x114BF, 0x114C0}, {0x114C2, 0x114C3}, {0x114C8, 0x114CF},
    {0x114DA, 0x1157F}, {0x115AF, 0x115AF}, {0x115B2, 0x115B7}, {0x115BC, 0x115BD},
    {0x115BF, 0x115C0}, {0x115DC, 0x115FF}, {0x11633, 0x1163A}, {0x1163D, 0x1163D},
    {0x1163F, 0x11640}, {0x11645, 0x1164F}, {0x1165A, 0x1165F}, {0x1166D, 0x1167F},
    {0x116AB, 0x116AB}, {0x116AD, 0x116AD}, {0x116B0, 0x116B7}, {0x116BA, 0x116BF},
    {0x116CA, 0x116CF}, {0x116E4, 0x116FF}, {0x1171B, 0x1171D}, {0x1171F, 0x1171F},
    {0x11722, 0x11725}, {0x11727, 0x1172F}, {0x11747, 0x117FF}, {0x1182F, 0x11837},
    {0x11839, 0x1183A}, {0x1183C, 0x1189F}, {0x118F3, 0x118FE}, {0x11907, 0x11908},
    {0x1190A, 0x1190B}, {0x11914, 0x11914}, {0x11917, 0x11917}, {0x11930, 0x11930},
    {0x11936, 0x11936}, {0x11939, 0x1193E}, {0x11943, 0x11943}, {0x11947, 0x1194F},
    {0x1195A, 0x1199F}, {0x119A8, 0x119A9}, {0x119D4, 0x119DB}, {0x119E0, 0x119E0},
    {0x119E5, 0x119FF}, {0x11A01, 0x11A0A}, {0x11A33, 0x11A38}, {0x11A3B, 0x11A3E},
    {0x11A47, 0x11A4F}, {0x11A51, 0x11A56}, {0x11A59, 0x11A5B}, {0x11A8A, 0x11A96},
    {0x11A98, 0x11A99}, {0x11AA3, 0x11AAF}, {0x11AF9, 0x11AFF}, {0x11B0A, 0x11B60},
    {0x11B62, 0x11B64}, {0x11B66, 0x11B66}, {0x11B68, 0x11BBF}, {0x11BE2, 0x11BEF},
    {0x11BFA, 0x11BFF}, {0x11C09, 0x11C09}, {0x11C30, 0x11C3D}, {0x11C3F, 0x11C3F},
    {0x11C46, 0x11C4F}, {0x11C6D, 0x11C6F}, {0x11C90, 0x11CA8}, {0x11CAA, 0x11CB0},
    {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CFF}, {0x11D07, 0x11D07}, {0x11D0A, 0x11D0A},
    {0x11D31, 0x11D45}, {0x11D47, 0x11D4F}, {0x11D5A, 0x11D5F}, {0x11D66, 0x11D66},
    {0x11D69, 0x11D69}, {0x11D8F, 0x11D92}, {0x11D95, 0x11D95}, {0x11D97, 0x11D97},
    {0x11D99, 0x11D9F}, {0x11DAA, 0x11DAF}, {0x11DDC, 0x11DDF}, {0x11DEA, 0x11EDF},
    {0x11EF3, 0x11EF4}, {0x11EF9, 0x11F01}, {0x11F11, 0x11F11}, {0x11F36, 0x11F3D},
    {0x11F40, 0x11F42}, {0x11F5A, 0x11FAF}, {0x11FB1, 0x11FBF}, {0x11FF2, 0x11FFE},
    {0x1239A, 0x123FF}, {0x1246F, 0x1246F}, {0x12475, 0x1247F}, {0x12544, 0x12F8F},
    {0x12FF3, 0x12FFF}, {0x13430, 0x13440}, {0x13447, 0x1345F}, {0x143FB, 0x143FF},
    {0x14647, 0x160FF}, {0x1611E, 0x16129}, {0x1612D, 0x1612F}, {0x1613A, 0x167FF},
    {0x16A39, 0x16A3F}, {0x16A5F, 0x16A5F}, {0x16A6A, 0x16A6D}, {0x16ABF, 0x16ABF},
    {0x16ACA, 0x16ACF}, {0x16AEE, 0x16AF4}, {0x16AF6, 0x16AFF}, {0x16B30, 0x16B36},
    {0x16B46, 0x16B4F}, {0x16B5A, 0x16B5A}, {0x16B62, 0x16B62}, {0x16B78, 0x16B7C},
    {0x16B90, 0x16D3F}, {0x16D7A, 0x16E3F}, {0x16E9B, 0x16E9F}, {0x16EB9, 0x16EBA},
    {0x16ED4, 0x16EFF}, {0x16F4B, 0x16F4F}, {0x16F88, 0x16F92}, {0x16FA0, 0x16FDF},
    {0x16FE4, 0x16FF1}, {0x16FF7, 0x16FFF}, {0x18CD6, 0x18CFE}, {0x18D1F, 0x18D7F},
    {0x18DF3, 0x1AFEF}, {0x1AFF4, 0x1AFF4}, {0x1AFFC, 0x1AFFC}, {0x1AFFF, 0x1AFFF},
    {0x1B123, 0x1B131}, {0x1B133, 0x1B14F}, {0x1B153, 0x1B154}, {0x1B156, 0x1B163},
    {0x1B168, 0x1B16F}, {0x1B2FC, 0x1BBFF}, {0x1BC6B, 0x1BC6F}, {0x1BC7D, 0x1BC7F},
    {0x1BC89, 0x1BC8F}, {0x1BC9A, 0x1BC9B}, {0x1BC9D, 0x1BC9E}, {0x1BCA0, 0x1CBFF},
    {0x1CCFD, 0x1CCFF}, {0x1CEB4, 0x1CEB9}, {0x1CED1, 0x1CEDF}, {0x1CEF1, 0x1CF4F},
    {0x1CFC4, 0x1CFFF}, {0x1D0F6, 0x1D0FF}, {0x1D127, 0x1D128}, {0x1D165, 0x1D169},
    {0x1D16D, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D1EB, 0x1D1FF},
    {0x1D242, 0x1D244}, {0x1D246, 0x1D2BF}, {0x1D2D4, 0x1D2DF}, {0x1D2F4, 0x1D2FF},
    {0x1D357, 0x1D35F}, {0x1D379, 0x1D3FF}, {0x1D455, 0x1D455}, {0x1D49D, 0x1D49D},
    {0x1D4A0, 0x1D4A1}, {0x1D4A3, 0x1D4A4}, {0x1D4A7, 0x1D4A8}, {0x1D4AD, 0x1D4AD},
    {0x1D4BA, 0x1D4BA}, {0x1D4BC, 0x1D4BC}, {0x1D4C4, 0x1D4C4}, {0x1D506, 0x1D506},
    {0x1D50B, 0x1D50C}, {0x1D515, 0x1D515}, {0x1D51D, 0x1D51D}, {0x1D53A, 0x1D53A},
    {0x1D53F, 0x1D53F}, {0x1D545, 0x1D545}, {0x1D547, 0x1D549}, {0x1D551, 0x1D551},
    {0x1D6A6, 0x1D6A7}, {0x1D7CC, 0x1D7CD}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C},
    {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA8C, 0x1DEFF}, {0x1DF1F, 0x1DF24},
    {0x1DF2B, 0x1E02F}, {0x1E06E, 0x1E0FF}, {0x1E12D, 0x1E136}, {0x1E13E, 0x1E13F},
    {0x1E14A, 0x1E14D}, {0x1E150, 0x1E28F}, {0x1E2AE, 0x1E2BF}, {0x1E2EC, 0x1E2EF},
    {0x1E2FA, 0x1E2FE}, {0x1E300, 0x1E4CF}, {0x1E4EC, 0x1E4EF}, {0x1E4FA, 0x1E5CF},
    {0x1E5EE, 0x1E5EF}, {0x1E5FB, 0x1E5FE}, {0x1E600, 0x1E6BF}, {0x1E6DF, 0x1E6DF},
    {0x1E6E3, 0x1E6E3}, {0x1E6E6, 0x1E6E6}, {0x1E6EE, 0x1E6EF}, {0x1E6F5, 0x1E6FD},
    {0x1E700, 0x1E7DF}, {0x1E7E7, 0x1E7E7}, {0x1E7EC, 0x1E7EC}, {0x1E7EF, 0x1E7EF},
    {0x1E7FF, 0x1E7FF}, {0x1E8C5, 0x1E8C6}, {0x1E8D0, 0x1E8FF}, {0x1E944, 0x1E94A},
    {0x1E94C, 0x1E94F}, {0x1E95A, 0x1E95D}, {0x1E960, 0x1EC70}, {0x1ECB5, 0x1ED00},
    {0x1ED3E, 0x1EDFF}, {0x1EE04, 0x1EE04}, {0x1EE20, 0x1EE20}, {0x1EE23, 0x1EE23},
    {0x1EE25, 0x1EE26}, {0x1EE28, 0x1EE28}, {0x1EE33, 0x1EE33}, {0x1EE38, 0x1EE38},
    {0x1EE3A, 0x1EE3A}, {0x1EE3C, 0x1EE41}, {0x1EE43, 0x1EE46}, {0x1EE48, 0x1EE48},
    {0x1EE4A, 0x1EE4A}, {0x1EE4C, 0x1EE4C}, {0x1EE50, 0x1EE50}, {0x1EE53, 0x1EE53},
    {0x1EE55, 0x1EE56}, {0x1EE58, 0x1EE58}, {0x1EE5A, 0x1EE5A}, {0x1EE5C, 0x1EE5C},
    {0x1EE5E, 0x1EE5E}, {0x1EE60, 0x1EE60}, {0x1EE63, 0x1EE63}, {0x1EE65, 0x1EE66},
    {0x1EE6B, 0x1EE6B}, {0x1EE73, 0x1EE73}, {0x1EE78, 0x1EE78}, {0x1EE7D, 0x1EE7D},
    {0x1EE7F, 0x1EE7F}, {0x1EE8A, 0x1EE8A}, {0x1EE9C, 0x1EEA0}, {0x1EEA4, 0x1EEA4},
    {0x1EEAA, 0x1EEAA}, {0x1EEBC, 0x1EEEF}, {0x1EEF2, 0x1EFFF}, {0x1F02C, 0x1F02F},
    {0x1F094, 0x1F09F}, {0x1F0AF, 0x1F0B0}, {0x1F0C0, 0x1F0C0}, {0x1F0D0, 0x1F0D0},
    {0x1F0F6, 0x1F0FF}, {0x1F1AE, 0x1F1E5}, {0x1F203, 0x1F20F}, {0x1F23C, 0x1F23F},
    {0x1F249, 0x1F24F}, {0x1F252, 0x1F25F}, {0x1F266, 0x1F2FF}, {0x1F6D9, 0x1F6DB},
    {0x1F6ED, 0x1F6EF}, {0x1F6FD, 0x1F6FF}, {0x1F7DA, 0x1F7DF}, {0x1F7EC, 0x1F7EF},
    {0x1F7F1, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F},
    {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8AF}, {0x1F8BC, 0x1F8BF}, {0x1F8C2, 0x1F8CF},
    {0x1F8D9, 0x1F8FF}, {0x1FA58, 0x1FA5F}, {0x1FA6E, 0x1FA6F}, {0x1FA7D, 0x1FA7F},
    {0x1FA8B, 0x1FA8D}, {0x1FAC7, 0x1FAC7}, {0x1FAC9, 0x1FACC}, {0x1FADD, 0x1FADE},
    {0x1FAEB, 0x1FAEE}, {0x1FAF9, 0x1FAFF}, {0x1FB93, 0x1FB93}, {0x1FBFB, 0x1FFFF},
    {0x2A6E0, 0x2A6FF}, {0x2B81E, 0x2B81F}, {0x2CEAE, 0x2CEAF}, {0x2EBE1, 0x2EBEF},
    {0x2EE5E, 0x2F7FF}, {0x2FA1E, 0x2FFFF}, {0x3134B, 0x3134F}, {0x3347A, 0x10FFFF},
};

bool shown_escaped(char32_t c) {
  auto it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), c,
                             [](char32_t v, const auto& range) { return v < range.first; });
  return it != std::begin(kEscapedRanges) && c <= std::prev(it)->second;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the fast scan through a string: controls, the quote and the backslash.
bool ends_plain_run(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    }
    p += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A string value as quoted in a message. `text` is valid UTF-8 (the reader checked it).
std::string quoted(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* start = p;
    char32_t c = *p;
    std::size_t len = 1;
    if (c >= 0xF0) {
      c &= 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      len = 2;
    }
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (p[k] & 0x3F);
    p += len;
    switch (c) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    bool printable = c < 0x80 ? (c >= 0x20 && c < 0x7F) : !shown_escaped(c);
    if (printable) {
      out.append(reinterpret_cast<const char*>(start), len);
    } else {
      char hex[8];
      auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(hex, r.ptr);
      out += '}';
    }
  }
  out += '"';
  return out;
}

// "d.ddde-x" from to_chars as its digits and its power of ten.
void split_scientific(std::string_view sci, std::string& digits, int& exp10) {
  if (sci.front() == '-') sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  digits.clear();
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view ex = sci.substr(e + 1);
  if (ex.front() == '+') ex.remove_prefix(1);
  exp10 = 0;
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
}

// Shortest digits that read back as `v`, written out in full without an exponent.
std::string float_text(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') out += '-';
  std::string digits;
  int exp10 = 0;
  split_scientific(sci, digits, exp10);
  // to_chars breaks an exact tie between two shortest candidates towards an even last digit;
  // messages always show the upper one.
  char exact_buf[800];
  auto exact_end = std::to_chars(exact_buf, exact_buf + sizeof exact_buf, std::fabs(v),
                                 std::chars_format::scientific, 770).ptr;
  std::string exact;
  int exact_exp10 = 0;
  split_scientific(std::string_view(exact_buf, static_cast<std::size_t>(exact_end - exact_buf)),
                   exact, exact_exp10);
  if (exact_exp10 == exp10 && exact.compare(0, digits.size(), digits) == 0 &&
      exact[digits.size()] == '5' &&
      exact.find_first_not_of('0', digits.size() + 1) == std::string::npos) {
    std::size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) {
      digits.insert(digits.begin(), '1');
      ++exp10;
    } else {
      ++digits[k - 1];
    }
    digits.erase(digits.find_last_not_of('0') + 1);
  }
  // The value is 0.<digits> times ten to the power `point`.
  const int point = exp10 + 1;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point < count) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  }
  return out;
}

// Powers of ten as exact as a double holds them; numbers are built by one multiplication or
// division with these (not correctly rounded in every case, and the messages show that value).
constexpr double kPow10[309] = {
    1e000, 1e001, 1e002, 1e003, 1e004, 1e005, 1e006, 1e007, 1e008, 1e009,
    1e010, 1e011, 1e012, 1e013, 1e014, 1e015, 1e016, 1e017, 1e018, 1e019,
    1e020, 1e021, 1e022, 1e023, 1e024, 1e025, 1e026, 1e027, 1e028, 1e029,
    1e030, 1e031, 1e032, 1e033, 1e034, 1e035, 1e036, 1e037, 1e038, 1e039,
    1e040, 1e041, 1e042, 1e043, 1e044, 1e045, 1e046, 1e047, 1e048, 1e049,
    1e050, 1e051, 1e052, 1e053, 1e054, 1e055, 1e056, 1e057, 1e058, 1e059,
    1e060, 1e061, 1e062, 1e063, 1e064, 1e065, 1e066, 1e067, 1e068, 1e069,
    1e070, 1e071, 1e072, 1e073, 1e074, 1e075, 1e076, 1e077, 1e078, 1e079,
    1e080, 1e081, 1e082, 1e083, 1e084, 1e085, 1e086, 1e087, 1e088, 1e089,
    1e090, 1e091, 1e092, 1e093, 1e094, 1e095, 1e096, 1e097, 1e098, 1e099,
    1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
    1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
    1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
    1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
    1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
    1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
    1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
    1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
    1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

// Would a * 10 + b exceed `max`?
template <typename T>
bool overflows(T a, T b, T max) {
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

// Exponent bookkeeping wraps like the machine word it models instead of being undefined.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A number as the reader found it, for an "invalid type" message.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat } kind = Kind::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string describe() const {
    switch (kind) {
      case Kind::kUnsigned: return "integer `" + std::to_string(u) + "`";
      case Kind::kSigned: return "integer `" + std::to_string(i) + "`";
      case Kind::kFloat: break;
    }
    return "floating point `" + float_text(f) + "`";
  }
};

// One pass over the body. Every step returns false after recording the first error; nothing
// recurses (skipped containers keep their nesting on `frames_`), so any input is safe.
class Reader {
 public:
  explicit Reader(std::string_view body) : in_(body) {}

  DecodeResult decode() {
    StartParams params;
    if (read_record(params) && at_end()) return params;
    return DecodeError{error_ + position_text(error_at_)};
  }

 private:
  struct Failure {
    std::string message;
    std::size_t at;
    bool placed;
  };

  enum class Step { kFailed, kDone, kValue };
  enum class Key { kFailed, kDone, kPath, kArg, kOther };

  std::string position_text(std::size_t at) const {
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < at; ++k) {
      if (in_[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  int peek() const { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_]) : kEof; }
  int peek_or_null() const { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_]) : 0; }
  int next() { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_++]) : kEof; }
  int next_or_null() {
    int c = next();
    return c == kEof ? 0 : c;
  }
  void eat() { ++i_; }

  // An error about the byte just consumed: reported at the current position.
  bool fail(std::string message) {
    error_ = std::move(message);
    error_at_ = i_;
    placed_ = true;
    return false;
  }
  // An error about the byte not yet consumed: reported one byte further on.
  bool fail_at_peek(std::string message) {
    error_ = std::move(message);
    error_at_ = std::min(in_.size(), i_ + 1);
    placed_ = true;
    return false;
  }
  // A data error; it takes the position of whatever encloses it (see place()).
  bool fail_unplaced(std::string message) {
    error_ = std::move(message);
    placed_ = false;
    return false;
  }
  // The same, for steps that answer more than yes or no.
  template <typename Outcome>
  Outcome failed(const char* message) {
    fail_at_peek(message);
    return Outcome::kFailed;
  }
  void place() {
    if (!placed_) {
      error_at_ = i_;
      placed_ = true;
    }
  }

  int skip_whitespace() {
    while (i_ < in_.size()) {
      char c = in_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
    return peek();
  }

  bool at_end() {
    return skip_whitespace() == kEof || fail_at_peek(kTrailingCharacters);
  }

  // The closing bracket after a container is consumed even when reading the container failed,
  // which moves the position that a data error reports; the error itself stays the first one.
  bool close_after(bool ok, bool (Reader::*close)()) {
    if (ok) return (this->*close)();
    Failure first{std::move(error_), error_at_, placed_};
    (this->*close)();
    error_ = std::move(first.message);
    error_at_ = first.at;
    placed_ = first.placed;
    return false;
  }

  bool read_record(StartParams& out) {
    int c = skip_whitespace();
    if (c == kEof) return fail_at_peek(kEofValue);
    bool ok;
    if (c == '[') {
      eat();
      ok = close_after(read_record_elements(out), &Reader::close_array);
    } else if (c == '{') {
      eat();
      ok = close_after(read_record_members(out), &Reader::close_object);
    } else {
      ok = invalid_type(kExpectRecord);
    }
    if (!ok) place();
    return ok;
  }

  bool read_record_elements(StartParams& out) {
    bool first = true;
    std::string* fields[] = {&out.path, &out.arg};
    for (int n = 0; n < 2; ++n) {
      Step step = next_element(first);
      if (step == Step::kFailed) return false;
      if (step == Step::kDone) {
        return fail_unplaced("invalid length " + std::to_string(n) + ", expected " + kExpectRecord +
                             " with 2 elements");
      }
      if (!read_string(*fields[n])) return false;
    }
    return true;
  }

  bool read_record_members(StartParams& out) {
    bool first = true;
    bool have_path = false;
    bool have_arg = false;
    for (Key key = next_key(first); key != Key::kDone; key = next_key(first)) {
      if (key == Key::kFailed) return false;
      if (key == Key::kOther) {
        if (!read_colon() || !skip_value()) return false;
        continue;
      }
      const bool is_path = key == Key::kPath;
      bool& have = is_path ? have_path : have_arg;
      if (have) return fail_unplaced(is_path ? "duplicate field `path`" : "duplicate field `arg`");
      if (!read_colon() || !read_string(is_path ? out.path : out.arg)) return false;
      have = true;
    }
    if (!have_path) return fail_unplaced("missing field `path`");
    if (!have_arg) return fail_unplaced("missing field `arg`");
    return true;
  }

  // Before the next array element or object member: kDone at the closing bracket, kValue when
  // the entry's first byte is next.
  Step next_entry(char close, bool& first, const char* comma_or_end, const char* eof) {
    int c = skip_whitespace();
    if (c == close) return Step::kDone;
    if (c == ',' && !first) {
      eat();
      c = skip_whitespace();
    } else if (c != kEof) {
      if (!first) return failed<Step>(comma_or_end);
      first = false;
    } else {
      return failed<Step>(eof);
    }
    if (c == close) return failed<Step>(kTrailingComma);
    if (c == kEof) return failed<Step>(kEofValue);
    return Step::kValue;
  }

  Step next_element(bool& first) {
    return next_entry(']', first, kExpectedListCommaOrEnd, kEofList);
  }

  Key next_key(bool& first) {
    switch (next_entry('}', first, kExpectedObjectCommaOrEnd, kEofObject)) {
      case Step::kFailed: return Key::kFailed;
      case Step::kDone: return Key::kDone;
      case Step::kValue: break;
    }
    if (peek() != '"') return failed<Key>(kKeyMustBeString);
    eat();
    if (!read_string_body(key_)) return Key::kFailed;
    if (key_ == "path") return Key::kPath;
    if (key_ == "arg") return Key::kArg;
    return Key::kOther;
  }

  // Consumes `wanted` if it is the next byte after whitespace.
  bool take(char wanted) {
    if (skip_whitespace() != wanted) return false;
    eat();
    return true;
  }

  bool read_colon() {
    return take(':') || fail_at_peek(peek() == kEof ? kEofObject : kExpectedColon);
  }

  bool close_array() {
    if (take(']')) return true;
    if (take(',')) return fail_at_peek(skip_whitespace() == ']' ? kTrailingComma : kTrailingCharacters);
    return fail_at_peek(peek() == kEof ? kEofList : kTrailingCharacters);
  }

  bool close_object() {
    if (take('}')) return true;
    if (peek() == ',') return fail_at_peek(kTrailingComma);
    return fail_at_peek(peek() == kEof ? kEofObject : kTrailingCharacters);
  }

  bool read_string(std::string& out) {
    int c = skip_whitespace();
    if (c == kEof) return fail_at_peek(kEofValue);
    if (c == '"') {
      eat();
      return read_string_body(out);
    }
    invalid_type(kExpectString);
    place();
    return false;
  }

  // Reads the value that stands where `expected` was wanted, to say what it is.
  bool invalid_type(const char* expected) {
    std::string found;
    Number number;
    const int c = peek_or_null();
    switch (c) {
      case 'n': case 't': case 'f':
        if (!read_literal(c)) return false;
        found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
        break;
      case '-':
        eat();
        if (!read_number(false, number)) return false;
        found = number.describe();
        break;
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (!read_number(true, number)) return false;
        found = number.describe();
        break;
      case '"': {
        eat();
        std::string text;
        if (!read_string_body(text)) return false;
        found = "string " + quoted(text);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default: return fail_at_peek(kExpectedValue);
    }
    fail_unplaced("invalid type: " + found + ", expected " + expected);
    place();
    return false;
  }

  // null, true or false, from its first byte on.
  bool read_literal(int first) {
    eat();
    const std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
    for (char expected : rest) {
      int c = next();
      if (c == kEof) return fail(kEofValue);
      if (c != static_cast<unsigned char>(expected)) return fail(kExpectedIdent);
    }
    return true;
  }

  // After the opening quote: the decoded text, checked to be UTF-8.
  bool read_string_body(std::string& out) {
    out.clear();
    std::size_t start = i_;
    for (;;) {
      while (i_ < in_.size() && !ends_plain_run(static_cast<unsigned char>(in_[i_]))) ++i_;
      if (i_ == in_.size()) return fail(kEofString);
      char c = in_[i_];
      out.append(in_, start, i_ - start);
      ++i_;
      if (c == '"') return valid_utf8(out) || fail(kInvalidUnicode);
      if (c != '\\') return fail(kControlCharacter);
      if (!read_escape(out)) return false;
      start = i_;
    }
  }

  bool read_escape(std::string& out) {
    int c = next();
    switch (c) {
      case kEof: return fail(kEofString);
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail(kInvalidEscape);
    }
    std::uint16_t unit;
    if (!read_hex4(unit)) return false;
    char32_t code = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(kLoneSurrogate);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        int p = peek();
        if (p == kEof) return fail(kEofString);
        eat();
        if (p != expected) return fail(kEndOfHexEscape);
      }
      std::uint16_t low;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(kLoneSurrogate);
      code = ((static_cast<char32_t>(unit - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
    }
    append_utf8(out, code);
    return true;
  }

  bool read_hex4(std::uint16_t& out) {
    if (in_.size() - i_ < 4) {
      i_ = in_.size();
      return fail(kEofString);
    }
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(static_cast<unsigned char>(in_[i_]));
      ++i_;
      if (h < 0) return fail(kInvalidEscape);
      value = (value << 4) | static_cast<unsigned>(h);
    }
    out = static_cast<std::uint16_t>(value);
    return true;
  }

  // Skipped strings are neither decoded nor checked for UTF-8 or surrogates.
  bool skip_string_body() {
    for (;;) {
      while (i_ < in_.size() && !ends_plain_run(static_cast<unsigned char>(in_[i_]))) ++i_;
      if (i_ == in_.size()) return fail(kEofString);
      char c = in_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return fail(kControlCharacter);
      ++i_;
      switch (next()) {
        case kEof: return fail(kEofString);
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          std::uint16_t unused;
          if (!read_hex4(unused)) return false;
          break;
        }
        default: return fail(kInvalidEscape);
      }
    }
  }

  // Skips one value of any kind and depth without recursing.
  bool skip_value() {
    frames_.clear();
    char enclosing = 0;
    for (;;) {
      int c = skip_whitespace();
      if (c == kEof) return fail_at_peek(kEofValue);
      char frame = 0;
      switch (c) {
        case 'n': case 't': case 'f':
          if (!read_literal(c)) return false;
          break;
        case '-':
          eat();
          if (!skip_number()) return false;
          break;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
          if (!skip_number()) return false;
          break;
        case '"':
          eat();
          if (!skip_string_body()) return false;
          break;
        case '[':
        case '{':
          if (enclosing != 0) frames_.push_back(enclosing);
          enclosing = 0;
          eat();
          frame = static_cast<char>(c);
          break;
        default: return fail_at_peek(kExpectedValue);
      }

      bool accept_comma = true;
      if (frame != 0) {
        accept_comma = false;
      } else if (enclosing != 0) {
        frame = enclosing;
        enclosing = 0;
      } else if (!frames_.empty()) {
        frame = frames_.back();
        frames_.pop_back();
      } else {
        return true;
      }

      for (;;) {
        c = skip_whitespace();
        if (c == ',' && accept_comma) {
          eat();
          break;
        }
        const bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
        if (!closes) {
          if (c == kEof) return fail_at_peek(frame == '[' ? kEofList : kEofObject);
          if (accept_comma) {
            return fail_at_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
          }
          break;
        }
        eat();
        if (frames_.empty()) return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
      }

      if (frame == '{') {
        c = skip_whitespace();
        if (c != '"') return fail_at_peek(c == kEof ? kEofObject : kKeyMustBeString);
        eat();
        if (!skip_string_body() || !read_colon()) return false;
      }
      enclosing = frame;
    }
  }

  bool skip_number() {
    int c = next_or_null();
    if (c == '0') {
      if (is_digit(peek_or_null())) return fail_at_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek_or_null())) eat();
    } else {
      return fail(kInvalidNumber);
    }
    c = peek_or_null();
    if (c == '.') {
      eat();
      bool any = false;
      while (is_digit(peek_or_null())) {
        eat();
        any = true;
      }
      if (!any) return fail_at_peek(kInvalidNumber);
      c = peek_or_null();
    }
    if (c == 'e' || c == 'E') {
      eat();
      c = peek_or_null();
      if (c == '+' || c == '-') eat();
      if (!is_digit(next_or_null())) return fail(kInvalidNumber);
      while (is_digit(peek_or_null())) eat();
    }
    return true;
  }

  // After an optional minus sign. Integers stay exact while they fit 64 bits; beyond that, and
  // with a fraction or exponent, the value becomes a double.
  bool read_number(bool positive, Number& out) {
    int c = next();
    if (c == kEof) return fail(kEofValue);
    std::uint64_t significand = 0;
    if (c == '0') {
      if (is_digit(peek_or_null())) return fail_at_peek(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      significand = static_cast<std::uint64_t>(c - '0');
      for (;;) {
        c = peek_or_null();
        if (!is_digit(c)) break;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (overflows(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
          out.kind = Number::Kind::kFloat;
          return read_long_integer(positive, significand, out.f);
        }
        eat();
        significand = significand * 10 + digit;
      }
    } else {
      return fail(kInvalidNumber);
    }

    c = peek_or_null();
    if (c == '.' || c == 'e' || c == 'E') {
      out.kind = Number::Kind::kFloat;
      return c == '.' ? read_fraction(positive, significand, 0, out.f)
                      : read_exponent(positive, significand, 0, out.f);
    }
    if (positive) {
      out.kind = Number::Kind::kUnsigned;
      out.u = significand;
      return true;
    }
    auto negated = static_cast<std::int64_t>(0 - significand);
    if (negated >= 0) {  // -0, or below the smallest 64-bit integer
      out.kind = Number::Kind::kFloat;
      out.f = -static_cast<double>(significand);
    } else {
      out.kind = Number::Kind::kSigned;
      out.i = negated;
    }
    return true;
  }

  // Digits past 64 bits only scale the value.
  bool read_long_integer(bool positive, std::uint64_t significand, double& out) {
    std::int32_t exponent = 0;
    for (;;) {
      int c = peek_or_null();
      if (is_digit(c)) {
        eat();
        exponent = wrapping_add(exponent, 1);
      } else if (c == '.') {
        return read_fraction(positive, significand, exponent, out);
      } else if (c == 'e' || c == 'E') {
        return read_exponent(positive, significand, exponent, out);
      } else {
        return to_double(positive, significand, exponent, out);
      }
    }
  }

  bool read_fraction(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    eat();
    for (;;) {
      int c = peek_or_null();
      if (!is_digit(c)) break;
      auto digit = static_cast<std::uint64_t>(c - '0');
      if (overflows(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
        while (is_digit(peek_or_null())) eat();
        c = peek_or_null();
        if (c == 'e' || c == 'E') return read_exponent(positive, significand, exponent, out);
        return to_double(positive, significand, exponent, out);
      }
      eat();
      significand = significand * 10 + digit;
      exponent = wrapping_add(exponent, -1);
    }
    // "No digit after the point" is judged by the exponent alone, so a long integer's point
    // may stand bare, and one digit may bring its exponent back to zero and count as none.
    if (exponent == 0) return fail_at_peek(peek() == kEof ? kEofValue : kInvalidNumber);
    int c = peek_or_null();
    if (c == 'e' || c == 'E') return read_exponent(positive, significand, exponent, out);
    return to_double(positive, significand, exponent, out);
  }

  bool read_exponent(bool positive, std::uint64_t significand, std::int32_t start, double& out) {
    eat();
    bool positive_exp = true;
    int c = peek_or_null();
    if (c == '+' || c == '-') {
      positive_exp = c == '+';
      eat();
    }
    c = next();
    if (c == kEof) return fail(kEofValue);
    if (!is_digit(c)) return fail(kInvalidNumber);
    std::int32_t exp = c - '0';
    while (is_digit(c = peek_or_null())) {
      eat();
      std::int32_t digit = c - '0';
      if (overflows(exp, digit, std::numeric_limits<std::int32_t>::max())) {
        if (significand != 0 && positive_exp) return fail(kNumberOutOfRange);
        while (is_digit(peek_or_null())) eat();
        out = positive ? 0.0 : -0.0;
        return true;
      }
      exp = exp * 10 + digit;
    }
    std::int32_t total = saturate(positive_exp ? std::int64_t{start} + exp : std::int64_t{start} - exp);
    return to_double(positive, significand, total, out);
  }

  bool to_double(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    double f = static_cast<double>(significand);
    for (;;) {
      std::uint32_t magnitude = exponent < 0 ? 0u - static_cast<std::uint32_t>(exponent)
                                             : static_cast<std::uint32_t>(exponent);
      if (magnitude < std::size(kPow10)) {
        if (exponent >= 0) {
          f *= kPow10[magnitude];
          if (std::isinf(f)) return fail(kNumberOutOfRange);
        } else {
          f /= kPow10[magnitude];
        }
        break;
      }
      if (f == 0) break;
      if (exponent >= 0) return fail(kNumberOutOfRange);
      f /= 1e308;
      exponent += 308;
    }
    out = positive ? f : -f;
    return true;
  }

  std::string_view in_;
  std::size_t i_ = 0;
  std::string error_;
  std::size_t error_at_ = 0;
  bool placed_ = false;
  std::string key_;
  std::string frames_;
};

}  // namespace

DecodeResult decode_start_params(std::string_view body) { return Reader(body).decode(); }

}  // namespace hub
