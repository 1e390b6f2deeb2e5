/*
 * Turns PNG, JPEG and GIF data into straight-alpha RGBA rasters through WIC. Both entry points
 * enter a COM apartment, make an imaging factory and put a stream over a file or a memory block,
 * then pass these to one shared decoder. That decoder converts the first frame to BGRA, checks its
 * size, and copies it whole or averages it in bands before resizing. The apartment object is
 * declared before the COM pointers, so they are released while COM is still initialised.
 */
#include "shell/wicthumb_windows.h"

#include <wincodec.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "fs/paths.h"
#include "shell/image_scale.h"

namespace tarvok {

namespace {

// The cast makes fmt print the bits of a failing, hence negative, HRESULT: E_POINTER reads as
// 80004003, not as a number with a minus sign.
Error hrFail(const char* what, HRESULT hr) { return Error(fmt::format("{} hr={:08X}", what, uint32_t(hr))); }

const CLSID& decoderClass(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return CLSID_WICPngDecoder;
        case ImageFormat::Jpeg: return CLSID_WICJpegDecoder;
        case ImageFormat::Gif: return CLSID_WICGifDecoder;
    }
    return CLSID_WICPngDecoder;
}

// The first frame from `stream` through the system's decoder for `format`, no larger than `side`
// on its longer side (0: as it is).
Result<RgbaImage> decodeStream(IWICImagingFactory* factory, IWICStream* stream, ImageFormat format, int side) {
    HRESULT hr;
    ComPtr<IWICBitmapDecoder> decoder;
    hr = CoCreateInstance(decoderClass(format), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(decoder.put()));
    if (SUCCEEDED(hr)) hr = decoder->Initialize(stream, WICDecodeMetadataCacheOnLoad);
    if (FAILED(hr)) return fail(hrFail("WIC 打开解码器", hr));

    ComPtr<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, frame.put());
    // A success code without a frame is reported as E_POINTER, so the message still carries a
    // failing code.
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
    // The limit applies to the full frame and before any buffer is sized from it, even if the
    // wanted thumbnail is small.
    if (uint64_t(w) * uint64_t(h) * 4 > kMaxRasterBytes) return fail(fmt::format("WIC 尺寸过大 {}x{}", w, h));

    int tw = int(w), th = int(h);
    if (side > 0) fitWithin(int(w), int(h), side, tw, th);
    // A frame many times the thumbnail's size is read in bands of k rows and averaged over k x k
    // boxes first (premultiplied), so the full-size picture is never held in our memory and the
    // resizer's kernel runs over about twice the thumbnail's size.
    const int k = (tw < int(w)) ? std::max(1, std::min(int(w) / (2 * tw), int(h) / (2 * th))) : 1;
    // A 4000x3000 frame fitted to 256x192 gives k = min(4000 / 512, 3000 / 384) = 7. A frame less
    // than four times the target on either side gives k = 1 and is copied whole.
    if (k == 1) {
        RgbaImage img;
        img.width = int(w);
        img.height = int(h);
        img.pixels.resize(size_t(w) * size_t(h) * 4);
        hr = converter->CopyPixels(nullptr, w * 4, UINT(img.pixels.size()), img.pixels.data());
        if (FAILED(hr)) return fail(hrFail("WIC 取像素", hr));
        for (size_t i = 0; i < img.pixels.size(); i += 4) std::swap(img.pixels[i], img.pixels[i + 2]);
        if (tw == int(w) && th == int(h)) return img;
        return resizeImage(img, tw, th);
    }
    // The division drops what does not fill a box: with 4000x3000 and k = 7 the reduced picture is
    // 571x428, and the last 3 columns and 4 rows are left out. In return each band lies fully
    // inside the frame, which CopyPixels requires of its rectangle.
    const int iw = int(w) / k, ih = int(h) / k;
    RgbaImage reduced;
    reduced.width = iw;
    reduced.height = ih;
    reduced.pixels.resize(size_t(iw) * size_t(ih) * 4);
    std::vector<uint8_t> band(size_t(w) * 4 * size_t(k));
    std::vector<uint64_t> sum(size_t(iw) * 4);
    const uint64_t n = uint64_t(k) * uint64_t(k);
    for (int oy = 0; oy < ih; ++oy) {
        const WICRect rc{0, oy * k, INT(w), k};
        hr = converter->CopyPixels(&rc, w * 4, UINT(band.size()), band.data());
        if (FAILED(hr)) return fail(hrFail("WIC 取像素", hr));
        std::fill(sum.begin(), sum.end(), 0);
        for (int r = 0; r < k; ++r) {
            const uint8_t* row = band.data() + size_t(r) * w * 4;
            for (int ox = 0; ox < iw; ++ox) {
                uint64_t* s4 = &sum[size_t(ox) * 4];
                for (int sx = ox * k; sx < ox * k + k; ++sx) {
                    const uint8_t* p = row + size_t(sx) * 4;  // B, G, R, A
                    const uint32_t a = p[3];
                    // Weighting by alpha keeps the hidden colour of transparent pixels from
                    // tinting the edges of the averaged picture.
                    s4[0] += uint32_t(p[2]) * a;
                    s4[1] += uint32_t(p[1]) * a;
                    s4[2] += uint32_t(p[0]) * a;
                    s4[3] += a;
                }
            }
        }
        uint8_t* out = &reduced.pixels[size_t(oy) * size_t(iw) * 4];
        for (int ox = 0; ox < iw; ++ox) {
            const uint64_t* s4 = &sum[size_t(ox) * 4];
            uint8_t* d = out + size_t(ox) * 4;
            // Alpha is averaged over all n pixels, but colour is divided by the alpha sum, which
            // undoes the weighting. With k = 2, one opaque pixel of red 200 and three transparent
            // ones sum to 51000 and 255: alpha becomes 63 and red stays 200. An alpha sum of zero
            // gives black instead of a division by zero.
            d[3] = uint8_t(s4[3] / n);
            for (int c = 0; c < 3; ++c) d[c] = s4[3] ? uint8_t(std::min<uint64_t>(255, (s4[c] + s4[3] / 2) / s4[3])) : 0;
        }
    }
    return resizeImage(reduced, tw, th);
}

Result<ComPtr<IWICImagingFactory>> imagingFactory() {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()));
    if (FAILED(hr)) return fail(hrFail("WIC 工厂", hr));
    return factory;
}

}  // namespace

Result<RgbaImage> wicThumbImage(const std::string& path, ImageFormat format, int side) {
    const ComApartment apartment;  // for the duration of one decode
    if (!apartment.usable()) return fail(hrFail("CoInitializeEx", apartment.result()));
    auto factory = imagingFactory();
    if (!factory) return fail(factory.error());
    ComPtr<IWICStream> stream;
    HRESULT hr = (*factory)->CreateStream(stream.put());
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(longPathW(path).c_str(), GENERIC_READ);
    if (FAILED(hr)) return fail(hrFail("WIC 打开解码器", hr));
    return decodeStream(factory->get(), stream.get(), format, side);
}

Result<RgbaImage> decodeImage(std::string_view bytes, ImageFormat format) {
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return fail("图片数据为空或过大");
    const ComApartment apartment;  // for the duration of one decode
    if (!apartment.usable()) return fail(hrFail("CoInitializeEx", apartment.result()));
    auto factory = imagingFactory();
    if (!factory) return fail(factory.error());
    // The stream refers to the caller's bytes without copying them. Decoding is finished before
    // this function returns, so the view has to stay valid just for the call.
    ComPtr<IWICStream> stream;
    HRESULT hr = (*factory)->CreateStream(stream.put());
    // The decoder only reads the memory.
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), DWORD(bytes.size()));
    if (FAILED(hr)) return fail(hrFail("WIC 打开解码器", hr));
    return decodeStream(factory->get(), stream.get(), format, 0);
}

}  // namespace tarvok
