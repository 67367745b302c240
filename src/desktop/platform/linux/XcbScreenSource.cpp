/*
 * Grabs the root window as a packed 32-bit picture. connect makes or remakes the Connection, picks
 * the screen and refuses any format other than 32 bits per pixel in LSB-first order. capture,
 * holding mutex_, reads the root size, tries a MIT-SHM grab into a segment the Connection keeps,
 * and falls back to GetImage. A lost connection is dropped, so the next capture connects again.
 */
#include "linux/XcbScreenSource.h"

#include "linux/DisplaySession.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

namespace veyla::desktop {

struct XcbScreenSource::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::uint8_t depth = 0;
    int bitsPerPixel = 0;
    bool shm = false;
    // The shared segment, sized for the last grab.
    int shmId = -1;
    void* shmAddress = nullptr;
    std::size_t shmSize = 0;
    xcb_shm_seg_t seg = 0;

    ~Connection()
    {
        releaseSegment();
        if (c)
            xcb_disconnect(c);
    }
    // Only a live connection is asked to detach on the server side, while the local mapping is
    // dropped in every case.
    void releaseSegment()
    {
        if (seg && c && !xcb_connection_has_error(c))
            xcb_shm_detach(c, seg);
        seg = 0;
        if (shmAddress)
            shmdt(shmAddress);
        shmAddress = nullptr;
        shmId = -1;
        shmSize = 0;
    }
    bool ensureSegment(std::size_t size)
    {
        // The segment only grows: after a 1920×1080 grab (8,294,400 bytes), a smaller screen
        // reuses it and a larger one gets a new segment.
        if (shmAddress && shmSize >= size)
            return true;
        releaseSegment();
        shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shmId < 0)
            return false;
        shmAddress = shmat(shmId, nullptr, 0);
        // Marked for removal at once: it goes when both sides have detached, even after a crash.
        shmctl(shmId, IPC_RMID, nullptr);
        // shmat reports failure with (void*)-1, not with null.
        if (shmAddress == reinterpret_cast<void*>(-1)) {
            shmAddress = nullptr;
            return false;
        }
        shmSize = size;
        seg = xcb_generate_id(c);
        xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(shmId), 0));
        // seg is cleared before releaseSegment, so a segment the server refused is not detached on
        // the server.
        if (err) {
            std::free(err);
            seg = 0;
            releaseSegment();
            return false;
        }
        return true;
    }
};

XcbScreenSource::XcbScreenSource(std::string display) : display_(std::move(display)) {}

XcbScreenSource::~XcbScreenSource() = default;

bool XcbScreenSource::connect(std::string& error)
{
    // A connection without an error is reused; one the server dropped is replaced, and lost is
    // passed on to connectDisplay.
    if (connection_ && !xcb_connection_has_error(connection_->c))
        return true;
    const bool lost = connection_ != nullptr;
    connection_.reset();
    auto conn = std::make_unique<Connection>();
    int screenNumber = 0;
    conn->c = connectDisplay(display_, lost, screenNumber, error);
    if (!conn->c)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(conn->c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps to the screen number that connectDisplay gave; if there are too few roots, it.rem is
    // left at 0.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        error = "The X display has no screen";
        return false;
    }
    conn->root = it.data->root;
    conn->depth = it.data->root_depth;
    // The last pixmap format matching the root depth sets the bits per pixel.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == conn->depth)
            conn->bitsPerPixel = f.data->bits_per_pixel;
    // Only 32-bit pixels in LSB-first order are accepted, so each pixel is four bytes and the
    // bytes are copied into bgra unchanged.
    if (conn->bitsPerPixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        error = "Unsupported screen format (depth " + std::to_string(conn->depth) + ")";
        return false;
    }
    // Shared memory is used only when the server answers the version query.
    if (auto* reply = xcb_shm_query_version_reply(conn->c, xcb_shm_query_version(conn->c), nullptr)) {
        conn->shm = true;
        std::free(reply);
    }
    connection_ = std::move(conn);
    return true;
}

std::optional<platform::ScreenPicture> XcbScreenSource::capture(std::string& error)
{
    std::lock_guard lock(mutex_);
    if (!connect(error))
        return std::nullopt;
    Connection& conn = *connection_;
    auto* geometry = xcb_get_geometry_reply(conn.c, xcb_get_geometry(conn.c, conn.root), nullptr);
    if (!geometry) {
        error = "The X display went away";
        // A missing geometry reply counts as a lost server, so the connection is dropped for the
        // next grab to remake.
        connection_.reset();
        return std::nullopt;
    }
    platform::ScreenPicture picture;
    picture.width = geometry->width;
    picture.height = geometry->height;
    std::free(geometry);
    const std::size_t size = static_cast<std::size_t>(picture.width) * picture.height * 4;

    // Reset first, so it reads false after a failed or a plain grab.
    usedShm_ = false;
    if (conn.shm && conn.ensureSegment(size)) {
        auto* reply = xcb_shm_get_image_reply(
            conn.c,
            xcb_shm_get_image(conn.c, conn.root, 0, 0, static_cast<std::uint16_t>(picture.width), static_cast<std::uint16_t>(picture.height),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, conn.seg, 0),
            nullptr);
        if (reply) {
            std::free(reply);
            const auto* bytes = static_cast<const std::uint8_t*>(conn.shmAddress);
            picture.bgra.assign(bytes, bytes + size);
            usedShm_ = true;
            return picture;
        }
        // A server that refuses the shared grab (remote display) still answers GetImage.
        conn.shm = false;
        conn.releaseSegment();
    }
    xcb_generic_error_t* err = nullptr;
    auto* reply = xcb_get_image_reply(conn.c,
                                      xcb_get_image(conn.c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn.root, 0, 0, static_cast<std::uint16_t>(picture.width),
                                                    static_cast<std::uint16_t>(picture.height), ~0u),
                                      &err);
    if (!reply) {
        std::free(err);
        // A failed reply on a live connection is a refused grab, and the connection is kept.
        if (xcb_connection_has_error(conn.c)) {
            connection_.reset();
            error = "The X display went away";
        } else {
            error = "The X server refused the screen grab";
        }
        return std::nullopt;
    }
    const int length = xcb_get_image_data_length(reply);
    // A reply shorter than width*height*4 bytes would leave rows unfilled, so it is refused.
    if (length < 0 || static_cast<std::size_t>(length) < size) {
        std::free(reply);
        error = "The X server sent a short screen picture";
        return std::nullopt;
    }
    const std::uint8_t* data = xcb_get_image_data(reply);
    picture.bgra.assign(data, data + size);
    std::free(reply);
    return picture;
}

} // namespace veyla::desktop
