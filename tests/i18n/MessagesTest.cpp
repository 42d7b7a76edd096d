// The two languages: which one a user's environment chooses, the catalog compiled into the
// programs, and the texts the windows must show word for word coming out of it.
#include "firmware/Firmware.h"
#include "i18n/Catalog.h"
#include "i18n/Messages.h"
#include "wizard/Texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace orn7::i18n {
namespace {

TEST(Language, FollowsTheLocaleVariablesInGettextsOrder)
{
    const auto P = Language::Polish;
    const auto E = Language::English;
    const struct {
        const char* Languages;
        const char* All;
        const char* Messages;
        const char* Lang;
        i18n::Language System;
        i18n::Language Expected;
    } cases[] = {
        {"", "", "", "pl_PL.UTF-8", E, P},
        {"", "", "", "pl_PL", E, P},
        {"", "", "", "pl", E, P},
        {"", "", "", "en_GB.UTF-8", P, E},
        {"", "", "", "de_DE.UTF-8", P, E},
        {"", "", "", "plt_XX", E, E},           // not Polish, though it begins the same
        {"", "", "", "C", P, E},                // scripts and CI logs
        {"", "", "", "POSIX", P, E},
        {"", "", "", "C.UTF-8", P, E},
        {"", "C", "", "pl_PL.UTF-8", P, E},     // LC_ALL before everything
        {"", "", "pl_PL.UTF-8", "C", E, P},     // LC_MESSAGES before LANG
        {"", "pl_PL.UTF-8", "en_US.UTF-8", "", E, P},
        {"pl", "", "", "en_US.UTF-8", E, P},    // LANGUAGE before the locale's language
        {"de:pl:en", "", "", "en_US.UTF-8", E, P},  // the first language we speak
        {"en:pl", "", "", "pl_PL.UTF-8", E, E},
        {"de", "", "", "pl_PL.UTF-8", E, P},    // none we speak: the locale decides
        {"pl", "C", "", "", E, E},              // the C locale passes LANGUAGE over
        {"", "", "", "", P, P},                 // nothing set: the system's choice
        {"", "", "", "", E, E},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageOf(c.Languages, c.All, c.Messages, c.Lang, c.System), c.Expected)
            << "LANGUAGE=" << c.Languages << " LC_ALL=" << c.All << " LC_MESSAGES=" << c.Messages
            << " LANG=" << c.Lang;
}

class InLanguage : public ::testing::Test {
protected:
    ~InLanguage() override { SetLanguage(Language::Polish); }
};

// The texts the windows show as the system always has, misspellings and blanks before "?"
// included, come out of the catalog where the command line shares them.
TEST_F(InLanguage, TheWindowsSharedTextsAreTheirOwnWordsInPolish)
{
    const struct {
        const char* Message;
        const char* Polish;
    } cases[] = {
        {texts::NotDetected, "Nie wykryto urządzenia"},
        {InvalidContainerMessage, "Wskazany plik nie jest prawidłowym plikiem"},
        {texts::OlderFile, "Ładowana wersja programu (%s) nie jest nowszą wersją programu dla tego urządzenia (%s)!\r"
                           "Czy przeprowadzić programowanie ?"},
        {texts::NewerFile,
         "Ładowana wersja programu (%s) jest nowszą wersją programu dla tego urządzenia !\rCzy przeprowadzić programowanie ?"},
        {texts::WrongDevice, "Połączono z urządzeniem ORN-7 v%d.%02d.\rTen program nie jest przeznaczony do tego urządzenia!"},
        {texts::ConnectionLost, "Utracono połączenie z urządzeniem"},
        {texts::EraseFailed, "Nie udało się wyczyścić pamięci urządzenia"},
        {texts::RecordNotAcked, "Urządzenie nie potwierdziło rekordu nr %d z %d"},
        {texts::EndNotAcked, "Urządzenie nie potwierdziło końca programowania"},
    };
    for (const auto& c : cases) {
        SetLanguage(Language::Polish);
        EXPECT_STREQ(Tr(c.Message), c.Polish);
        SetLanguage(Language::English);
        EXPECT_STREQ(Tr(c.Message), c.Message) << "English is the message itself";
    }
}

TEST_F(InLanguage, SystemErrorsAreInTheLanguageEvenWithoutTheLocalesData)
{
    SetLanguage(Language::Polish);
    EXPECT_EQ(SystemErrorText(ENOENT), "Nie ma takiego pliku ani katalogu");
    EXPECT_EQ(SystemErrorText(99999), "błąd systemu nr 99999");
    SetLanguage(Language::English);
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
}

// A catalog as msgfmt writes it: the header (empty original) first, then the originals in
// byte order, with their translations.
std::vector<std::uint8_t> MoFile(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<std::uint8_t> bytes(28 + 16 * entries.size(), 0);
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, 0x950412de);
    put(8, static_cast<std::uint32_t>(entries.size()));
    put(12, 28);
    put(16, static_cast<std::uint32_t>(28 + 8 * entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (const bool translation : {false, true}) {
            const std::string& text = translation ? entries[i].second : entries[i].first;
            put((translation ? 28 + 8 * entries.size() : 28) + 8 * i, static_cast<std::uint32_t>(text.size()));
            put((translation ? 28 + 8 * entries.size() : 28) + 8 * i + 4, static_cast<std::uint32_t>(bytes.size()));
            bytes.insert(bytes.end(), text.begin(), text.end());
            bytes.push_back(0);
        }
    }
    return bytes;
}

TEST(Catalog, FindsEveryTranslationAndNothingElse)
{
    const auto bytes = MoFile({{"", "Content-Type: text/plain; charset=UTF-8\n"}, {"apple", "jabłko"}, {"pear", ""},
                               {"plum", "śliwka"}});
    const Catalog catalog(bytes);
    EXPECT_EQ(catalog.Size(), 4u);
    EXPECT_STREQ(catalog.Find("apple"), "jabłko");
    EXPECT_STREQ(catalog.Find("plum"), "śliwka");
    EXPECT_EQ(catalog.Find("pear"), nullptr) << "an empty translation is none";
    EXPECT_EQ(catalog.Find("peach"), nullptr);
    EXPECT_EQ(catalog.Find("appl"), nullptr);
}

TEST(Catalog, AFileThatIsNoCatalogOrRunsPastItsEndIsEmpty)
{
    auto good = MoFile({{"a", "b"}});
    std::vector<std::vector<std::uint8_t>> bad{{}, std::vector<std::uint8_t>(good.begin(), good.begin() + 20)};
    auto wrongMagic = good;
    wrongMagic[0] ^= 0xFF;
    bad.push_back(wrongMagic);
    auto cut = good;
    cut.pop_back();  // the last translation's closing zero
    bad.push_back(cut);
    auto huge = good;
    huge[8] = 0xFF;  // more entries than the file holds
    bad.push_back(huge);
    for (const auto& bytes : bad) {
        const Catalog catalog(bytes);
        EXPECT_EQ(catalog.Size(), 0u);
        EXPECT_EQ(catalog.Find("a"), nullptr);
    }
    EXPECT_STREQ(Catalog(good).Find("a"), "b");
}

// Every message of the program is in the compiled Polish catalog, and its printf
// directives match (msgfmt --check at build time); here: the catalog is the one compiled in.
TEST(Catalog, ThePolishCatalogIsCompiledIn)
{
    EXPECT_GT(PolishCatalog().Size(), 200u);
    EXPECT_STREQ(PolishCatalog().Find("Programming"), "Programowanie");
}

}  // namespace
}  // namespace orn7::i18n
