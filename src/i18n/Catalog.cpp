/*
 * Looks up translations in a compiled gettext catalog (.mo) held in memory. The constructor checks
 * the header, both tables and each text once, so that Find can later search the sorted originals
 * without bounds checks. Word does the reading and hides the file's byte order.
 */
#include "i18n/Catalog.h"

namespace orn7::i18n {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;

std::uint32_t Swap(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

}  // namespace

// The file's header: magic, revision, count, offset of the originals' table, offset of the
// translations' table (each entry: length, offset), then a hash table that is not needed
// here, since msgfmt sorts the originals.
Catalog::Catalog(std::span<const std::uint8_t> bytes) : Bytes(bytes)
{
    if (Bytes.size() < 20)
        return;
    const std::uint32_t magic = Word(0);
    if (magic != kMagic && magic != kMagicSwapped)
        return;
    // Must be set before the next Word call, since the remaining header fields are read in the
    // file's own byte order.
    Swapped = magic == kMagicSwapped;
    const std::uint32_t count = Word(8);
    const std::uint32_t originals = Word(12);
    const std::uint32_t translations = Word(16);
    const auto fits = [&](std::uint32_t table) {
        // Dividing the space left avoids the overflow that count * 8 could cause. With 100 bytes
        // and a table at 28, 72 remain, enough for 9 entries.
        return table % 4 == 0 && table <= Bytes.size() && (Bytes.size() - table) / 8 >= count;
    };
    if (Word(4) >> 16 != 0 || !fits(originals) || !fits(translations))
        return;
    Originals = originals;
    Translations = translations;
    // Every text must lie inside the file with its closing zero; otherwise nothing is used.
    for (std::uint32_t i = 0; i < count; ++i) {
        for (const std::uint32_t table : {originals, translations}) {
            const std::uint32_t length = Word(table + 8 * i);
            const std::uint32_t offset = Word(table + 8 * i + 4);
            // The tests run in this order so that the index in the last one is inside the file. A
            // length equal to the space left fails too, as the closing zero needs a byte.
            if (offset > Bytes.size() || Bytes.size() - offset <= length || Bytes[offset + length] != 0)
                return;
        }
    }
    // Set last: a return above leaves Count untouched, whatever was already stored.
    Count = count;
}

std::uint32_t Catalog::Word(std::size_t at) const
{
    const std::uint32_t v = static_cast<std::uint32_t>(Bytes[at]) | static_cast<std::uint32_t>(Bytes[at + 1]) << 8
                            | static_cast<std::uint32_t>(Bytes[at + 2]) << 16
                            | static_cast<std::uint32_t>(Bytes[at + 3]) << 24;
    return Swapped ? Swap(v) : v;
}

std::string_view Catalog::Text(std::uint32_t table, std::uint32_t i) const
{
    return {reinterpret_cast<const char*>(Bytes.data()) + Word(table + 8 * i + 4), Word(table + 8 * i)};
}

const char* Catalog::Find(std::string_view message) const
{
    std::uint32_t low = 0;
    std::uint32_t high = Count;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const std::string_view original = Original(middle);
        if (original == message) {
            const std::string_view translation = Translation(middle);
            // An empty translation counts as none. Otherwise the pointer leads into Bytes and is
            // zero-terminated, as the constructor checked.
            return translation.empty() ? nullptr : translation.data();
        }
        // string_view compares bytes as unsigned values, and the search works only if the
        // originals are sorted that way.
        if (original < message)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

const Catalog& PolishCatalog()
{
    // Built and checked on the first call, then shared by later ones; the language makes this
    // initialisation thread-safe.
    static const Catalog catalog(PolishCatalogBytes());
    return catalog;
}

}  // namespace orn7::i18n
