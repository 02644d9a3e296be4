// Screen pixels to a PNG file: BitBlt from the screen into a 32-bit DIB section, then the
// system's PNG encoder.
#include "screenshot.h"

#include <cstdio>
#include <vector>

#include <wincodec.h>

namespace {

// Copies what the screen shows inside a window's outer rectangle, so anything covering the window
// is in the picture too, and writes it as a PNG. SaveWindowPng takes the pixels into a plain
// vector and frees its GDI objects before Encode runs the imaging calls on that vector. Failures
// travel back as text, and an empty string means success. TComRef releases each COM object when
// its scope ends, which puts the releases inside Encode, ahead of CoUninitialize. ScreenColour
// stands apart and reads a single pixel.
template <class T> struct TComRef {
    T *P = nullptr;
    ~TComRef() {
        if (P != nullptr)
            P->Release();
    }
    // Lets a creating call store its pointer here. Nothing already held is released first, so each
    // reference is filled once.
    T **operator&() { return &P; }
    T *operator->() const { return P; }
};

std::string Failed(const char *What, HRESULT Result) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", What,
                  static_cast<unsigned long>(Result));
    return text;
}

std::string Encode(const std::vector<BYTE> &Pixels, int Width, int Height,
                   const std::wstring &File) {
    // Destruction runs in reverse order of declaration: frame, encoder, stream, then factory.
    TComRef<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(&factory));
    if (FAILED(hr))
        return Failed("creating the imaging factory", hr);
    TComRef<IWICStream> stream;
    // Each chain stops at its first failing call, and hr then holds that call's code for the
    // message.
    if (FAILED(hr = factory->CreateStream(&stream)) ||
        FAILED(hr = stream->InitializeFromFilename(File.c_str(), GENERIC_WRITE)))
        return Failed("opening the file", hr);
    TComRef<IWICBitmapEncoder> encoder;
    if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
        FAILED(hr = encoder->Initialize(stream.P, WICBitmapEncoderNoCache)))
        return Failed("creating the PNG encoder", hr);
    TComRef<IWICBitmapFrameEncode> frame;
    if (FAILED(hr = encoder->CreateNewFrame(&frame, nullptr)) ||
        FAILED(hr = frame->Initialize(nullptr)) ||
        FAILED(hr = frame->SetSize(static_cast<UINT>(Width), static_cast<UINT>(Height))))
        return Failed("creating the frame", hr);
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format)))
        return Failed("SetPixelFormat", hr);
    // SetPixelFormat may put a format the encoder supports in place of the one asked for; writing
    // these bytes under another format would garble the picture.
    if (format != GUID_WICPixelFormat32bppBGR)
        return "the PNG encoder takes no 32-bit BGR pixels";
    // Rows of 32-bit pixels need no padding: a width of 300 gives a stride of 1200 bytes.
    hr = frame->WritePixels(static_cast<UINT>(Height), static_cast<UINT>(Width) * 4,
                            static_cast<UINT>(Pixels.size()), const_cast<BYTE *>(Pixels.data()));
    // The frame has to be committed before the encoder that contains it.
    if (FAILED(hr) || FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit()))
        return Failed("writing the PNG", hr);
    return {};
}

} // namespace

std::string SaveWindowPng(HWND Window, const std::wstring &File) {
    RECT r;
    if (!GetWindowRect(Window, &r))
        return "no such window";
    const int width = r.right - r.left, height = r.bottom - r.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<BYTE> pixels;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        // GDI may batch drawing calls, so the blit must be finished before the bits are read
        // directly.
        GdiFlush();
        const BYTE *first = static_cast<const BYTE *>(bits);
        // Copied now because the section's memory goes away with the bitmap. 300 by 200 pixels
        // make 240000 bytes.
        pixels.assign(first, first + size_t(width) * height * 4);
        // A bitmap still selected into a device context cannot be deleted.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (pixels.empty())
        return "the screen's pixels cannot be copied";
    // The encoder is a COM object of this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string why = Encode(pixels, width, height, File);
    // S_FALSE, for a thread already initialised, also counts as success and needs its matching
    // call; a failed initialisation must not be balanced.
    if (SUCCEEDED(com))
        CoUninitialize();
    return why;
}

COLORREF ScreenColour(HWND Window, POINT Point) {
    // Converts the by-value copy: with the client area's corner at (100, 50), point (4, 10)
    // becomes (104, 60).
    if (!ClientToScreen(Window, &Point))
        return CLR_INVALID;
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, Point.x, Point.y);
    ReleaseDC(nullptr, screen);
    return colour;
}
