#include "shell/wicthumb_windows.h"

#include <wincodec.h>

#include <fmt/format.h>

#include "base/handles.h"
#include "base/text.h"
#include "fs/paths.h"
#include "shell/image_scale.h"

namespace tarvok {

namespace {

Error hrFail(const char* what, HRESULT hr) { return Error(fmt::format("{} hr={:08X}", what, uint32_t(hr))); }

const CLSID& decoderClass(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return CLSID_WICPngDecoder;
        case ImageFormat::Jpeg: return CLSID_WICJpegDecoder;
        case ImageFormat::Gif: return CLSID_WICGifDecoder;
    }
    return CLSID_WICPngDecoder;
}

// COM for this thread for the duration of one decode; undone only when this call set it up.
class ThreadApartment {
public:
    ThreadApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ThreadApartment() {
        if (hr_ == S_OK || hr_ == S_FALSE) CoUninitialize();
    }
    HRESULT result() const { return hr_; }
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT hr_;
};

}  // namespace

Result<RgbaImage> wicThumbImage(const std::string& path, ImageFormat format, int side) {
    ThreadApartment apartment;
    if (!apartment.usable()) return fail(hrFail("CoInitializeEx", apartment.result()));

    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()));
    if (FAILED(hr)) return fail(hrFail("WIC 工厂", hr));

    ComPtr<IWICStream> stream;
    hr = factory->CreateStream(stream.put());
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(longPathW(path).c_str(), GENERIC_READ);
    if (FAILED(hr)) return fail(hrFail("WIC 打开解码器", hr));
    ComPtr<IWICBitmapDecoder> decoder;
    hr = CoCreateInstance(decoderClass(format), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(decoder.put()));
    if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnLoad);
    if (FAILED(hr)) return fail(hrFail("WIC 打开解码器", hr));

    ComPtr<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, frame.put());
    if (FAILED(hr) || !frame) return fail(hrFail("WIC 取帧", FAILED(hr) ? hr : E_POINTER));

    ComPtr<IWICFormatConverter> converter;
    hr = factory->CreateFormatConverter(converter.put());
    if (FAILED(hr)) return fail(hrFail("WIC 转换器", hr));
    hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return fail(hrFail("WIC 转 BGRA", hr));

    UINT w = 0, h = 0;
    hr = converter->GetSize(&w, &h);
    if (FAILED(hr) || w == 0 || h == 0) return fail(fmt::format("WIC 尺寸 hr={:08X} ({}x{})", uint32_t(hr), w, h));
    if (uint64_t(w) * uint64_t(h) * 4 > kMaxRasterBytes) return fail(fmt::format("WIC 尺寸过大 {}x{}", w, h));

    RgbaImage img;
    img.width = int(w);
    img.height = int(h);
    img.pixels.resize(size_t(w) * size_t(h) * 4);
    hr = converter->CopyPixels(nullptr, w * 4, UINT(img.pixels.size()), img.pixels.data());
    if (FAILED(hr)) return fail(hrFail("WIC 取像素", hr));
    for (size_t i = 0; i < img.pixels.size(); i += 4) std::swap(img.pixels[i], img.pixels[i + 2]);

    int tw, th;
    fitWithin(img.width, img.height, side, tw, th);
    if (tw != img.width || th != img.height) img = resizeImage(img, tw, th);
    return img;
}

}  // namespace tarvok
