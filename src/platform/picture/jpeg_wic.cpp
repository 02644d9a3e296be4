// JPEG decoding with the Windows Imaging Component's system decoder: the picture is
// converted to 32-bit BGR rows, as a device-independent bitmap takes them.
#include "jpeg.h"

#include <cstdio>

#include <wincodec.h>
#include <windows.h>

namespace platform {

namespace {

// Releases a COM interface when it goes.
template <class T> struct TComRef {
    // Null until a call fills it in, so a reference whose call failed has nothing to release.
    T *P = nullptr;
    ~TComRef() {
        if (P != nullptr)
            P->Release();
    }
    // Gives COM calls the slot to write their result to. It does not release a pointer already
    // held, so use it only on an empty reference.
    T **operator&() { return &P; }
    T *operator->() const { return P; }
};

std::string Failed(const char *What, HRESULT Result) {
    char text[96];
    // HRESULT is a signed long, so the cast makes it match %lX: E_FAIL from GetFrame reads
    // "GetFrame failed (HRESULT 0x80004005)".
    std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", What,
                  static_cast<unsigned long>(Result));
    return text;
}

// Each failing step sets Why before returning none, through the comma operator. The references are
// locals here, so they are released, last one first, before DecodeJpeg calls CoUninitialize.
std::optional<TPixels> Decode(std::span<const uint8_t> Data, std::string &Why) {
    TComRef<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(&factory));
    if (FAILED(hr))
        return Why = Failed("creating the imaging factory", hr), std::nullopt;
    TComRef<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(&stream)))
        return Why = Failed("CreateStream", hr), std::nullopt;
    // The stream reads the caller's bytes in place, so Data must outlive it. The const_cast is
    // there only because the parameter is not const.
    hr = stream->InitializeFromMemory(const_cast<BYTE *>(Data.data()),
                                      static_cast<DWORD>(Data.size()));
    if (FAILED(hr))
        return Why = Failed("InitializeFromMemory", hr), std::nullopt;
    TComRef<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream.P, nullptr, WICDecodeMetadataCacheOnDemand,
                                          &decoder);
    if (FAILED(hr))
        return Why = Failed("reading the picture", hr), std::nullopt;
    TComRef<IWICBitmapFrameDecode> frame;
    // A JPEG holds a single picture, frame 0.
    if (FAILED(hr = decoder->GetFrame(0, &frame)))
        return Why = Failed("GetFrame", hr), std::nullopt;
    TComRef<IWICBitmapSource> converted;
    if (FAILED(hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame.P, &converted)))
        return Why = Failed("converting to 32-bit BGR", hr), std::nullopt;
    UINT width = 0, height = 0;
    if (FAILED(hr = converted->GetSize(&width, &height)))
        return Why = Failed("GetSize", hr), std::nullopt;
    TPixels pixels;
    pixels.Width = static_cast<int>(width);
    pixels.Height = static_cast<int>(height);
    // Widening to size_t first keeps the product out of 32-bit arithmetic: 640 by 480 gives
    // 1228800 bytes.
    pixels.Bgrx.resize(size_t{width} * height * 4);
    // The null rectangle asks for the whole picture. Rows are packed without padding, so the
    // stride is width * 4, 2560 bytes for a width of 640.
    hr = converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.Bgrx.size()),
                               pixels.Bgrx.data());
    if (FAILED(hr))
        return Why = Failed("CopyPixels", hr), std::nullopt;
    return pixels;
}

} // namespace

std::optional<TPixels> DecodeJpeg(std::span<const uint8_t> Data, std::string *Error) {
    std::string why;
    std::optional<TPixels> pixels;
    if (Data.empty()) {
        why = "empty data";
    } else {
        // The factory needs COM on this thread; a thread that has it already keeps it.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        pixels = Decode(Data, why);
        // S_FALSE, for a thread already initialised, counts as success and needs its own
        // CoUninitialize. RPC_E_CHANGED_MODE, for a thread in another apartment model, took no
        // reference, so there is none to give back.
        if (SUCCEEDED(com))
            CoUninitialize();
    }
    // Error is written only on failure; after a success it keeps what the caller had in it.
    if (!pixels && Error != nullptr)
        *Error = why;
    return pixels;
}

} // namespace platform
