// The speech-model catalogue as the settings window and the model host know it.
#pragma once
#include <array>
#include <string_view>

namespace orvane::testing {

// A row owns none of its text: the three columns are views, filled below from string literals that
// live as long as the program. A row built from a temporary std::string would be left pointing at
// freed memory.
struct GoldenModelRow {
  std::string_view id, label, size;
};

// The 34 belongs to the type and must change with the rows: one row too many fails to compile, but
// one too few silently leaves a last row of empty views. Ids follow no single suffix rule. Tiny,
// base and small have q5_1 variants, medium and the large models q5_0, large-v1 has none and
// large-v3 lacks q8_0. The size is display text in rounded units, not a byte count.
inline constexpr std::array<GoldenModelRow, 34> kGoldenCatalogue = {{
    {"tiny", "Tiny", "75 MiB"},
    {"tiny-q5_1", "Tiny · Q5_1", "31 MiB"},
    {"tiny-q8_0", "Tiny · Q8_0", "42 MiB"},
    {"tiny.en", "Tiny · English", "75 MiB"},
    {"tiny.en-q5_1", "Tiny · English · Q5_1", "31 MiB"},
    {"tiny.en-q8_0", "Tiny · English · Q8_0", "42 MiB"},
    {"base", "Base", "142 MiB"},
    {"base-q5_1", "Base · Q5_1", "57 MiB"},
    {"base-q8_0", "Base · Q8_0", "78 MiB"},
    {"base.en", "Base · English", "142 MiB"},
    {"base.en-q5_1", "Base · English · Q5_1", "57 MiB"},
    {"base.en-q8_0", "Base · English · Q8_0", "78 MiB"},
    {"small", "Small", "466 MiB"},
    {"small-q5_1", "Small · Q5_1", "181 MiB"},
    {"small-q8_0", "Small · Q8_0", "252 MiB"},
    {"small.en", "Small · English", "466 MiB"},
    {"small.en-q5_1", "Small · English · Q5_1", "181 MiB"},
    {"small.en-q8_0", "Small · English · Q8_0", "252 MiB"},
    {"small.en-tdrz", "Small · English · TDRZ", "465 MiB"},
    {"medium", "Medium", "1.5 GiB"},
    {"medium-q5_0", "Medium · Q5_0", "514 MiB"},
    {"medium-q8_0", "Medium · Q8_0", "785 MiB"},
    {"medium.en", "Medium · English", "1.5 GiB"},
    {"medium.en-q5_0", "Medium · English · Q5_0", "514 MiB"},
    {"medium.en-q8_0", "Medium · English · Q8_0", "785 MiB"},
    {"large-v1", "Large v1", "2.9 GiB"},
    {"large-v2", "Large v2", "2.9 GiB"},
    {"large-v2-q5_0", "Large v2 · Q5_0", "1.1 GiB"},
    {"large-v2-q8_0", "Large v2 · Q8_0", "1.5 GiB"},
    {"large-v3", "Large v3", "2.9 GiB"},
    {"large-v3-q5_0", "Large v3 · Q5_0", "1.1 GiB"},
    {"large-v3-turbo", "Large v3 Turbo", "1.5 GiB"},
    {"large-v3-turbo-q5_0", "Large v3 Turbo · Q5_0", "547 MiB"},
    {"large-v3-turbo-q8_0", "Large v3 Turbo · Q8_0", "834 MiB"},
}};

}  // namespace orvane::testing
