// Linked into the test programs whose expectations are the English messages: the core speaks
// Polish until a program says otherwise, as the windows do.
#include "i18n/Messages.h"

#include <gtest/gtest.h>

namespace {

class EnglishMessages : public ::testing::Environment {
    void SetUp() override { orn7::i18n::SetLanguage(orn7::i18n::Language::English); }
};

const auto* const Registered = ::testing::AddGlobalTestEnvironment(new EnglishMessages);

}  // namespace
