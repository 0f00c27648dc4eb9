/*
 * Copies the Windows screen with GDI: BitBlt moves a rectangle from the screen DC into a DIB
 * section selected into one memory DC, and the pixels are then read straight from the DIB's
 * memory. Both kinds of grab go through blit; grab copies the rows on to the caller's buffer,
 * while grab_in_place hands out the DIB's own bits. The three DIBs share the memory DC and are
 * made on demand. init must succeed before any grab.
 */
#include "orvane/screencap.h"

#include <windows.h>

#include <algorithm>

#include "orvane/pixels.h"

namespace orvane {

namespace {

// All coordinates are physical pixels only when the process is per-monitor DPI aware.
void make_dpi_aware()
{
    using SetContext = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32)
        return;
    // Looked up at run time, so that the program also starts on a Windows without this function;
    // SetProcessDPIAware below is the fallback there.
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
    // TRUE keeps the enumeration going, so one unreadable monitor is left out without losing the
    // rest.
    if (!GetMonitorInfoW(monitor, &info))
        return TRUE;
    const RECT& r = info.rcMonitor;
    Rect rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    // The primary goes to the front whenever it turns up: A, then primary P, then B gives P, A, B.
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
        // GDI does not delete a bitmap that is selected into a DC, so the DC's first bitmap goes
        // back in before the DIBs are deleted.
        if (mem_dc_ && old_bitmap_)
            SelectObject(mem_dc_, old_bitmap_);
        for (Dib& d : dibs_)
            if (d.bitmap)
                DeleteObject(d.bitmap);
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
        // The bounding box may start at negative coordinates, when a monitor lies left of or above
        // the primary.
        MonitorList list{Rect{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                              GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)}};
        list.insert(list.end(), singles.begin(), singles.end());
        return list;
    }

    Status grab(const Rect& rect, std::uint8_t* dst) override
    {
        Dib* d = nullptr;
        if (Status s = blit(0, rect, &d); !s)
            return s;
        // DIB 0 may be wider than the rectangle: 800 pixels out of a 1920-pixel DIB step 7680
        // bytes in the source and 3200 in `dst`.
        const std::size_t src_stride = static_cast<std::size_t>(d->width) * 4;
        const std::size_t dst_stride = static_cast<std::size_t>(rect.width) * 4;
        for (int y = 0; y < rect.height; ++y)
            copy_opaque(dst + y * dst_stride, d->bits + y * src_stride, static_cast<std::size_t>(rect.width));
        return {};
    }

    StatusOr<std::uint8_t*> grab_in_place(const Rect& rect) override
    {
        Status status;
        // Never the DIB of the last good frame; the turn passes only when a grab succeeds.
        const int next = turn_ == 1 ? 2 : 1;
        Dib* d = nullptr;
        status = blit(next, rect, &d);
        if (!status)
            return status;
        turn_ = next;
        return d->bits;
    }

private:
    struct Dib {
        HBITMAP bitmap = nullptr;
        std::uint8_t* bits = nullptr;
        int width = 0;
        int height = 0;
    };

    // BitBlt of the rectangle into DIB `index`; the in-place DIBs have exactly the rectangle's size.
    Status blit(int index, const Rect& rect, Dib** out)
    {
        if (rect.width <= 0 || rect.height <= 0)
            return Status::fail("빈 영역은 찍을 수 없다");
        Dib& d = dibs_[index];
        const bool exact = index != 0;
        // DIB 0 is reused while it is large enough both ways. The in-place ones must match
        // exactly, since their bits go out without a stride and are read as rows of rect.width × 4
        // bytes.
        if (!d.bitmap || (exact ? (d.width != rect.width || d.height != rect.height)
                                : (d.width < rect.width || d.height < rect.height))) {
            if (!make_dib(d, rect.width, rect.height))
                return Status::fail("DIB 를 만들지 못했다");
        }
        HGDIOBJ previous = SelectObject(mem_dc_, d.bitmap);
        // Only the first selection returns the DC's own bitmap; later ones return one of the DIBs.
        if (!old_bitmap_)
            old_bitmap_ = previous;
        // CAPTUREBLT takes layered windows too; off-screen parts come back black.
        if (!BitBlt(mem_dc_, 0, 0, rect.width, rect.height, screen_dc_, rect.left, rect.top, SRCCOPY | CAPTUREBLT))
            return Status::fail("화면을 읽지 못했다(BitBlt 오류 " + std::to_string(GetLastError()) + ")");
        // GDI may batch its calls; the flush makes sure the copy is done before the bits are read
        // directly.
        GdiFlush();
        *out = &d;
        return {};
    }

    bool make_dib(Dib& d, int w, int h)
    {
        if (d.bitmap) {
            // The DIB to be replaced may be the one selected now, and must leave the DC before it
            // is deleted.
            if (old_bitmap_)
                SelectObject(mem_dc_, old_bitmap_);
            DeleteObject(d.bitmap);
            d = Dib{};
        }
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = w;
        bmi.bmiHeader.biHeight = -h;  // top-down rows
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        d.bitmap = CreateDIBSection(screen_dc_, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!d.bitmap)
            return false;
        d.bits = static_cast<std::uint8_t*>(bits);
        d.width = w;
        d.height = h;
        return true;
    }

    HDC screen_dc_ = nullptr;
    HDC mem_dc_ = nullptr;
    HGDIOBJ old_bitmap_ = nullptr;
    Dib dibs_[3];  // 0 for single grabs, 1 and 2 take turns for in-place grabs
    // Starting at 2 makes DIB 1 the first in-place frame.
    int turn_ = 2;
};

}  // namespace

StatusOr<std::unique_ptr<ScreenCapture>> ScreenCapture::open(const CaptureWish&)
{
    auto cap = std::make_unique<GdiCapture>();
    // On failure the destructor releases whichever DCs init had obtained.
    if (Status s = cap->init(); !s)
        return s;
    return cap;
}

}  // namespace orvane
