// Writes the seed corpus of the fuzz targets: a few small images and receive scripts
// that reach past the first checks. Usage: fuzz_seeds <corpus-dir> (fuzz/corpus).
#include "firmware.h"
#include "receive_input.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace {

namespace fs = std::filesystem;

bool Write(const fs::path &Path, const Bytes &Content) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(Content.data()),
              static_cast<std::streamsize>(Content.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", Path.c_str());
        return false;
    }
    return true;
}

Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes &p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Batches as a receive script encodes them (receive_input.h).
Bytes Plain(const Bytes &B) {
    return Cat({{static_cast<uint8_t>(B.size())}, B});
}
// The checksum byte of the plain frame in B is to be made valid.
Bytes Framed(const Bytes &B) {
    return Cat({{fuzz::FramedBatch, static_cast<uint8_t>(B.size())}, B});
}
Bytes Repeated(uint16_t Size, const Bytes &Pattern) {
    return Cat({{fuzz::RepeatedBatch, static_cast<uint8_t>(Size & 0xFF),
                 static_cast<uint8_t>(Size >> 8), static_cast<uint8_t>(Pattern.size())},
                Pattern});
}

// A receive script: state, command, key, then the encoded batches.
Bytes Script(TState State, fuzz::Command C, uint16_t Key, std::initializer_list<Bytes> Batches) {
    return Cat({{fuzz::StateSelector(State), static_cast<uint8_t>(C),
                 static_cast<uint8_t>(Key >> 8), static_cast<uint8_t>(Key & 0xFF)},
                Cat(Batches)});
}

// The reply the command awaits at Key, as the device would send it inside a frame.
Bytes Awaited(fuzz::Command C, uint16_t Key) {
    struct NoRun : TRunReplies {
        TState GetState() const override { return stReset; }
        bool MoveState(TState, TState) override { return false; }
        void CheckVersion(const uint8_t *, int32_t) override {}
        void LoaderAnswered(const uint8_t *, int32_t) override {}
    } run;
    fuzz::FuzzDataMod data(run, Key);
    fuzz::RunCommand(data, C, fuzz::RecordAt(Key));
    const TDataMod::TAwaited a = data.Awaited();
    return Bytes(a.Bytes.begin(), a.Bytes.begin() + a.Len);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    fs::create_directories(root / "image");
    fs::create_directories(root / "receive");

    const Bytes header = EncodeHeader(0x1234, "2.05", "1700000000", "00");
    const Bytes data3{0x01, 0x02, 0x03};
    const Bytes data256(256, 0xA5);
    const Bytes valid = Cat(
        {header, EncodeRecord(0x4321, 0x0100, data3, 0x3A), EncodeRecord(0xBEEF, 0x0200, data256)});
    Bytes badSum = Cat({header, EncodeRecord(0x4321, 0x0100, data3)});
    badSum.back() ^= 0x01;

    // Plain version reply, LEN 6: FF+FF+00+06+80+00+02+01+05 = 28C.
    const Bytes version{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x02, 0x01, 0x05, 0x8C};
    const uint16_t key = 0x1234;
    const Bytes cipherHead{0xEE, 0xEE, 0x00, 0x12, 0x34};
    const Bytes noise{0x13, 0xEE, 0x00, 0xFF, 0x7F, 0x80, 0xEE, 0x01, 0xFE, 0x55, 0xAA, 0x00};
    using C = fuzz::Command;

    bool ok = true;
    ok &= Write(root / "image" / "valid", valid);
    ok &= Write(root / "image" / "header-only", header);
    ok &= Write(root / "image" / "truncated", Bytes(valid.begin(), valid.begin() + 70));
    ok &= Write(root / "image" / "bad-record-sum", badSum);
    ok &= Write(root / "image" / "wrong-kind", EncodeHeader(0x0001, "2.05", "1700000000", "01"));

    ok &= Write(root / "receive" / "version-reply",
                Script(stIdentify, C::Identify, key, {Plain(noise), Framed(version)}));
    ok &= Write(root / "receive" / "version-in-parts",
                Script(stIdentify, C::None, 0,
                       {Plain(Bytes(version.begin(), version.begin() + 4)),
                        Plain(Bytes(version.begin() + 4, version.end()))}));
    ok &= Write(root / "receive" / "loader-answer",
                Script(stIdentify, C::Identify, key,
                       {Plain(Cat({cipherHead, Awaited(C::Identify, key)}))}));
    const Bytes eraseAck = Awaited(C::Erase1, key);
    ok &= Write(
        root / "receive" / "erase-ack",
        Script(stErase1, C::Erase1, key, {Plain(Cat({cipherHead, {0x00}})), Plain(eraseAck)}));
    ok &= Write(
        root / "receive" / "record-ack",
        Script(stSendRecord, C::Record, key, {Plain(Cat({cipherHead, Awaited(C::Record, key)}))}));
    ok &= Write(
        root / "receive" / "finish-ack",
        Script(stFinish, C::Finish, key, {Plain(Cat({cipherHead, Awaited(C::Finish, key)}))}));
    ok &= Write(root / "receive" / "noise",
                Script(stSendEnd, C::End, key, {Plain(noise), Plain(noise), Plain(noise)}));
    // An enciphered header whose answer never comes fills the buffer to exactly 1024
    // bytes, which stay; the next byte starts a new buffer.
    const uint8_t filler = eraseAck.front() == 0x00 ? 0x01 : 0x00;
    ok &= Write(
        root / "receive" / "full-buffer",
        Script(stErase1, C::Erase1, key,
               {Plain(cipherHead), Repeated(TDataMod::RxBufferSize - cipherHead.size(), {filler}),
                Plain(eraseAck)}));
    return ok ? 0 : 1;
}
