// SHA-256 against the FIPS 180-4 example messages (one block, two blocks, a million
// bytes) and the empty message, and the lengths where the padding spills into a block of
// its own; the pin that names an image by its SHA-256, and its refusal.
#include "sha256.h"

#include "accepted_image.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace {

std::string Of(const std::string &Text) {
    return Sha256Hex(std::span(reinterpret_cast<const uint8_t *>(Text.data()), Text.size()));
}

TEST(Sha256, FipsExamples) {
    const struct {
        std::string Message;
        const char *Digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55 bytes fit one block with the padding, 56 need a second, 64 fill one whole.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Message.size());
        EXPECT_EQ(Of(c.Message), c.Digest);
    }
}

// A pin is written as an operator copies it from anywhere: either case, exactly 64 hex
// digits; it is kept in the lower case the image's hash is written in.
TEST(Sha256Pin, TakesSixtyFourHexDigitsInEitherCase) {
    const std::string digest = Of("abc");
    std::string upper = digest;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string Text;
        std::optional<std::string> Pin;
    } cases[] = {
        {digest, digest},
        {upper, digest},
        {"", std::nullopt},
        {digest.substr(1), std::nullopt},
        {digest + "0", std::nullopt},
        {digest.substr(1) + "g", std::nullopt},
        {" " + digest.substr(1), std::nullopt},
        {digest.substr(1) + "\n", std::nullopt},
        {"0x" + digest.substr(2), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Sha256Pin(c.Text), c.Pin) << "\"" << c.Text << "\"";
}

TEST(Sha256Pin, RefusesAnyOtherImageNamingBothHashes) {
    FirmwareInfo info;
    info.Sha256 = Of("abc");
    EXPECT_EQ(PinRefusal(info, *Sha256Pin(Of("abc"))), std::nullopt);
    const std::string other = Of("abd");
    const std::optional<std::string> refused = PinRefusal(info, other);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "To nie jest obraz przeznaczony dla tego stanowiska: jego SHA-256 to " +
                            info.Sha256 + ", a oczekiwano " + other + ".");
}

} // namespace
