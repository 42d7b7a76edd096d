// A message catalog as msgfmt compiles it (GNU .mo): the original texts, sorted, and their
// translations. Not part of the messages' interface.
#pragma once

#include "i18n/Messages.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orn7::i18n {

class Catalog {
public:
    // bytes must outlive the catalog. A catalog that is not a well-formed .mo file is empty.
    explicit Catalog(std::span<const std::uint8_t> bytes);
    // The translation of message, or null when the catalog has none.
    const char* Find(std::string_view message) const;
    std::uint32_t Size() const { return Count; }
    // The original and the translation of entry i (0 <= i < Size()).
    std::string_view Original(std::uint32_t i) const { return Text(Originals, i); }
    std::string_view Translation(std::uint32_t i) const { return Text(Translations, i); }

private:
    std::uint32_t Word(std::size_t at) const;
    std::string_view Text(std::uint32_t table, std::uint32_t i) const;

    std::span<const std::uint8_t> Bytes;
    bool Swapped = false;
    std::uint32_t Count = 0;
    std::uint32_t Originals = 0;
    std::uint32_t Translations = 0;
};

// The Polish catalog compiled into the program (po/pl.po).
const Catalog& PolishCatalog();
std::span<const std::uint8_t> PolishCatalogBytes();
// The language the system chooses where no locale variable is set.
Language SystemLanguage();
// The text of an error number that the catalog does not know, in the current language.
std::string UnknownSystemError(int code);

}  // namespace orn7::i18n
