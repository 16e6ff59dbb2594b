// Strings are Modified UTF-8 in the file and UTF-8 at the mount: written text
// is stored in the form the game reads, stored text reads as UTF-8, and bytes
// of neither form pass unchanged, so what was read writes back as it was.
#include "shell_cases.h"
#include "tree_builder.h"

namespace {

using maker = std::function<nbt_node *(const char *name)>;

maker str(std::string v) { return [v](const char *n) { return tb::str(n, v); }; }
maker bytes(std::vector<uint8_t> v) { return [v](const char *n) { return tb::bytes(n, v); }; }

std::string repeated(const std::string &text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += text;
    return out;
}

const char *od = "od -An -tx1 @";
const char *od_size = "od -An -tx1 @; stat -c %s @";
// Reads the value and writes the same bytes back.
const char *write_back = "cat @ > /tmp/burl-text-$$ && cat /tmp/burl-text-$$ > @; s=$?; rm -f /tmp/burl-text-$$; exit $s";

const mt::shell_case text_cases[] = {
    // Characters beyond U+FFFF are stored as surrogate pairs.
    {"supplementary_written", str(""), "printf 'Hi \\xF0\\x9F\\x98\\x80' > @", 0, "", od_size,
     " 48 69 20 f0 9f 98 80 0a\n8\n", "'Hi \xED\xA0\xBD\xED\xB8\x80'"},
    {"supplementary_read", str("\xED\xA0\xBD\xED\xB8\x80!"), "true", 0, "", od_size, " f0 9f 98 80 21 0a\n6\n",
     "'\xED\xA0\xBD\xED\xB8\x80!'"},
    // U+0000 is C0 80.
    {"nul_written", str(""), "printf 'a\\0b' > @", 0, "", od, " 61 00 62 0a\n", "'a\xC0\x80" "b'"},
    {"nul_read", str("a\xC0\x80"), "true", 0, "", od, " 61 00 0a\n", "'a\xC0\x80'"},
    // Three-byte characters are the same in both forms.
    {"bmp_unchanged", str(""), "printf '\\xE2\\x82\\xAC' > @", 0, "", od, " e2 82 ac 0a\n", "'\xE2\x82\xAC'"},
    // Bytes of neither form pass unchanged both ways.
    {"invalid_written", str(""), "printf '\\xC3\\x28\\xFE' > @", 0, "", od, " c3 28 fe 0a\n", "'\xC3\x28\xFE'"},
    {"lone_surrogate_kept", str("\xED\xA0\xBD" "x"), write_back, 0, "", od, " ed a0 bd 78 0a\n", "'\xED\xA0\xBD" "x'"},
    // A stored 4-byte sequence, which the game cannot read, is marked with FF
    // when read and written back as it was; FF itself reads doubled.
    {"four_byte_form_marked", str("\xF0\x9F\x98\x80\xFF"), "true", 0, "", od, " ff f0 9f 98 80 ff ff 0a\n",
     "'\xF0\x9F\x98\x80\xFF'"},
    {"four_byte_form_written_back", str("a\xF0\x9F\x98\x80\xFF" "b"), write_back, 0, "", od,
     " 61 ff f0 9f 98 80 ff ff 62 0a\n", "'a\xF0\x9F\x98\x80\xFF" "b'"},
    {"every_form_written_back", str("\xC0\x80\xED\xA0\xBD\xED\xB8\x80\xF0\x9F\x98\x80\xED\xB8\x80\xC0"), write_back, 0,
     "", od, " 00 f0 9f 98 80 ff f0 9f 98 80 ed b8 80 c0 0a\n",
     "'\xC0\x80\xED\xA0\xBD\xED\xB8\x80\xF0\x9F\x98\x80\xED\xB8\x80\xC0'"},
    // Offsets count shown bytes: appending after a converted character.
    {"append_after_conversion", str(""), "printf '\\xF0\\x9F\\x98\\x80' > @ && printf '!' | dd of=@ bs=1 seek=4 conv=notrunc status=none", 0, "", od,
     " f0 9f 98 80 21 0a\n", "'\xED\xA0\xBD\xED\xB8\x80!'"},
    // A character written in two pieces is stored whole.
    {"character_in_two_writes", str(""),
     "{ printf '\\xF0\\x9F'; printf '\\x98\\x80'; } | dd of=@ bs=2 obs=2 status=none", 0, "", od,
     " f0 9f 98 80 0a\n", "'\xED\xA0\xBD\xED\xB8\x80'"},
    // Truncation counts shown bytes too; a cut character keeps its bytes.
    {"truncate_shown", str("a\xED\xA0\xBD\xED\xB8\x80" "b"), "truncate -s 5 @", 0, "", od, " 61 f0 9f 98 80 0a\n",
     "'a\xED\xA0\xBD\xED\xB8\x80'"},
    {"truncate_inside_character", str("a\xED\xA0\xBD\xED\xB8\x80"), "truncate -s 2 @", 0, "", od, " 61 f0 0a\n",
     "'a\xF0'"},
    // Text copied in pieces of three bytes, cut inside characters, stores
    // the converted text less only its one final newline.
    {"lines_in_pieces", str("old"),
     "printf 'caf\\xC3\\xA9 \\xF0\\x9F\\x98\\x80\\nnul\\0here\\n\\nend\\n\\n' | dd of=@ bs=3 iflag=fullblock status=none",
     0, "", "cmp @ <(printf 'caf\\xC3\\xA9 \\xF0\\x9F\\x98\\x80\\nnul\\0here\\n\\nend\\n\\n') && stat -c %s @",
     "26\n", "'caf\xC3\xA9 \xED\xA0\xBD\xED\xB8\x80\nnul\xC0\x80here\n\nend\n'"},
    {"line_appended_to_converted", str("a\xC0\x80"), "printf 'x\\0\\n' >> @", 0, "", od, " 61 00 0a 78 00 0a\n",
     "'a\xC0\x80\nx\xC0\x80'"},
    // The limit counts stored bytes: each NUL is two. The appended line
    // starts just after a page, so that the kernel sends it in one write.
    {"stored_limit_reached", str(""), "{ head -c 32700 /dev/zero; printf %068d 0; } > @ && printf %066d 0 >> @", 0, "",
     "stat -c %s @", "32836\n", "'" + repeated("\xC0\x80", 32700) + std::string(68, '0') + "\n" + std::string(66, '0') + "'"},
    {"stored_limit_exceeded", str(""), "{ head -c 32700 /dev/zero; printf %068d 0; } > @ && printf %067d 0 >> @", 1,
     "File too large", "stat -c %s @", "32769\n", "'" + repeated("\xC0\x80", 32700) + std::string(68, '0') + "'"},
    // Byte arrays are raw bytes, never converted.
    {"byte_array_raw", bytes({}), "printf '\\xF0\\x9F\\x98\\x80\\0' > @", 0, "", od, " f0 9f 98 80 00\n",
     "#f09f988000"},
};

class TextConversion : public mt::ShellCases<text_cases> {};

TEST_P(TextConversion, ShellTools) { mt::run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Text, TextConversion, testing::ValuesIn(text_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
