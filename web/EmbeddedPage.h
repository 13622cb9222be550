#pragma once
// The editor page, embedded in the plug-in as one standard base64 text (alphabet A-Z, a-z,
// 0-9, "+", "/"; no line breaks; the page's length is a multiple of three, so no "="
// either). The C++ source that defines it is generated from web/src at build time
// (web/build.mjs joins the page, web/embed.mjs writes the source).
//
// The text is stored as literal pieces of at most 16,380 characters, the longest string
// literal every compiler of ours accepts, and joined into one zero-terminated text on first
// use. `kEmbeddedPageBase64` converts to `const char*`, so a decoder that walks a
// zero-terminated text takes it as it is.

#include <cstddef>

// The joined text. Empty class; the text itself is built on first use and lives as long as
// the module.
class EmbeddedPageBase64Text {
 public:
  // [any thread] The zero-terminated base64 text of the whole page.
  const char* c_str() const;
  // [any thread] Its length in characters, without the terminating zero.
  std::size_t size() const;
  // [any thread]
  operator const char*() const { return c_str(); }  // NOLINT(google-explicit-constructor)
};

extern const EmbeddedPageBase64Text kEmbeddedPageBase64;

// The literal pieces, in order; joined they are the text above.
extern const char* const kEmbeddedPageBase64Pieces[];
extern const std::size_t kEmbeddedPageBase64PieceCount;
// Characters of the joined base64 text.
extern const std::size_t kEmbeddedPageBase64Length;
// Bytes of the decoded page (UTF-8 HTML, no terminating zero).
extern const std::size_t kEmbeddedPageByteCount;
