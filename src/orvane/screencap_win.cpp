#include "orvane/screencap.h"

#include <windows.h>

#include <algorithm>

namespace orvane {

namespace {

// All coordinates are physical pixels only when the process is per-monitor DPI aware.
void make_dpi_aware()
{
    using SetContext = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32)
        return;
    auto proc = reinterpret_cast<void (*)()>(GetProcAddress(user32, "SetProcessDpiAwarenessContext"));
    if (proc) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; fails harmlessly when already set.
        reinterpret_cast<SetContext>(proc)(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
        return;
    }
    SetProcessDPIAware();
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    auto* list = reinterpret_cast<MonitorList*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info))
        return TRUE;
    const RECT& r = info.rcMonitor;
    Rect rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    if (info.dwFlags & MONITORINFOF_PRIMARY)
        list->insert(list->begin(), rect);
    else
        list->push_back(rect);
    return TRUE;
}

class GdiCapture : public ScreenCapture {
public:
    ~GdiCapture() override
    {
        if (bitmap_) {
            SelectObject(mem_dc_, old_bitmap_);
            DeleteObject(bitmap_);
        }
        if (mem_dc_)
            DeleteDC(mem_dc_);
        if (screen_dc_)
            ReleaseDC(nullptr, screen_dc_);
    }

    Status init()
    {
        make_dpi_aware();
        screen_dc_ = GetDC(nullptr);
        if (!screen_dc_)
            return Status::fail("화면 DC 를 얻지 못했다");
        mem_dc_ = CreateCompatibleDC(screen_dc_);
        if (!mem_dc_)
            return Status::fail("메모리 DC 를 만들지 못했다");
        return {};
    }

    MonitorList monitors() override
    {
        MonitorList singles;
        if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&singles)) || singles.empty())
            return {};
        MonitorList list{Rect{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                              GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)}};
        list.insert(list.end(), singles.begin(), singles.end());
        return list;
    }

    Status grab(const Rect& rect, std::uint8_t* dst) override
    {
        if (rect.width <= 0 || rect.height <= 0)
            return Status::fail("빈 영역은 찍을 수 없다");
        if (!ensure_bitmap(rect.width, rect.height))
            return Status::fail("DIB 를 만들지 못했다");
        // CAPTUREBLT takes layered windows too; off-screen parts come back black.
        if (!BitBlt(mem_dc_, 0, 0, rect.width, rect.height, screen_dc_, rect.left, rect.top, SRCCOPY | CAPTUREBLT))
            return Status::fail("화면을 읽지 못했다(BitBlt 오류 " + std::to_string(GetLastError()) + ")");
        GdiFlush();
        // GDI leaves the fourth byte 0; the frame wants it opaque.
        const std::size_t src_stride = static_cast<std::size_t>(bitmap_w_) * 4;
        const std::size_t dst_stride = static_cast<std::size_t>(rect.width) * 4;
        for (int y = 0; y < rect.height; ++y) {
            const auto* s = reinterpret_cast<const std::uint32_t*>(bits_ + y * src_stride);
            auto* d = reinterpret_cast<std::uint32_t*>(dst + y * dst_stride);
            for (int x = 0; x < rect.width; ++x)
                d[x] = s[x] | 0xFF000000u;
        }
        return {};
    }

private:
    bool ensure_bitmap(int w, int h)
    {
        if (bitmap_ && w <= bitmap_w_ && h <= bitmap_h_)
            return true;
        if (bitmap_) {
            SelectObject(mem_dc_, old_bitmap_);
            DeleteObject(bitmap_);
            bitmap_ = nullptr;
        }
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = w;
        bmi.bmiHeader.biHeight = -h;  // top-down rows
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(screen_dc_, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap_)
            return false;
        old_bitmap_ = SelectObject(mem_dc_, bitmap_);
        bits_ = static_cast<std::uint8_t*>(bits);
        bitmap_w_ = w;
        bitmap_h_ = h;
        return true;
    }

    HDC screen_dc_ = nullptr;
    HDC mem_dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_bitmap_ = nullptr;
    std::uint8_t* bits_ = nullptr;
    int bitmap_w_ = 0;
    int bitmap_h_ = 0;
};

}  // namespace

std::unique_ptr<ScreenCapture> ScreenCapture::open(std::string* error)
{
    auto cap = std::make_unique<GdiCapture>();
    if (Status s = cap->init(); !s) {
        if (error)
            *error = s.error();
        return nullptr;
    }
    return cap;
}

}  // namespace orvane
