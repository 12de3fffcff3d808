/*
 * Decodes the launcher's embedded pictures, draws them at the resolution of the target device, and
 * loads, stores and rounds the player's avatar. LoadArt fills an Art once, and the drawing
 * functions then only read it. Splash and logo both go through DrawImagePart, which plans whole
 * pixels, takes the part, scales it and paints it. Sizes are logical pixels until they are
 * multiplied by the device pixel ratio.
 */
#include "launcher/qt/art.h"

#include <cmath>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QSaveFile>
#include <QtGui/QImageReader>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "resources/embedded_fs.h"

namespace Orvane::Launcher {
namespace {

// An avatar is a photo at most; anything larger is not one.
constexpr std::int64_t MaxAvatarBytes = 32ll << 20;
constexpr int AvatarSide = 128;

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int Nearest(double value) {
    return static_cast<int>(std::lround(value));
}

QImage DecodeBytes(const QByteArray& bytes) {
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// The pixels of `rect` as the image holds them, uncopied, when they are all inside it: the
// splash's part is megabytes, written and faulted in anew at every copy. A rect reaching outside
// is copied, which fills the outside with transparent black.
QImage PartOf(const QImage& image, const QRect& rect) {
    // Pixels smaller than a byte have no address of their own, and a view built on raw bytes would
    // lack the colour table, so such images are copied too.
    if (!image.rect().contains(rect) || image.depth() % 8 != 0 || image.colorCount() != 0) {
        return image.copy(rect);
    }
    // With 4-byte pixels and 400 bytes per line, a rect at (10, 2) starts at byte 2 * 400 + 10 * 4
    // = 840.
    const uchar* const first =
        image.constBits() + rect.y() * image.bytesPerLine() + rect.x() * (image.depth() / 8);
    // The view keeps the line length of the whole image so that each row steps over the pixels
    // outside `rect`. It does not own them: `image` must outlive it.
    return QImage(first, rect.width(), rect.height(), image.bytesPerLine(), image.format());
}

} // namespace

QImage Decode(const Resources::EmbeddedFilesystem& files, const std::string& path) {
    if (!files.Exists(path)) {
        return {};
    }
    const Resources::FileView view = files.Open(path);
    // fromRawData does not copy, so the bytes of the view must stay valid until decoding is done.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(view.begin),
                                                     static_cast<qsizetype>(view.size()));
    const QImage image = DecodeBytes(bytes);
    if (image.isNull()) {
        LOG_ERROR(Frontend, "Orvane: the launcher cannot decode {}", path);
        return {};
    }
    // Qt's raster painter blends this format without converting it at each draw.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage Decode(const std::string& path) {
    return Decode(Resources::LauncherArtFilesystem(), path);
}

void LoadArt(Art& art, const Resources::EmbeddedFilesystem& files) {
    art.splash = Decode(files, SplashPath);
    art.logo = Decode(files, LogoPath);
    const QImage icon = Decode(files, IconPath);
    art.icon = icon.isNull() ? QIcon{} : QIcon{QPixmap::fromImage(icon)};
}

void LoadArt(Art& art) {
    LoadArt(art, Resources::LauncherArtFilesystem());
}

float SplashWidth(const Art& art) {
    return art.splash.isNull() ? 1.0f : static_cast<float>(art.splash.width());
}

float SplashHeight(const Art& art) {
    return art.splash.isNull() ? 1.0f : static_cast<float>(art.splash.height());
}

void DrawSplash(const Art& art, QPainter& painter, const QRectF& target, const QRectF& source) {
    DrawImagePart(painter, art.splash, target, source);
}

float LogoAspect(const Art& art) {
    if (art.logo.isNull() || art.logo.height() == 0) {
        return 1.0f;
    }
    return static_cast<float>(art.logo.width()) / static_cast<float>(art.logo.height());
}

void DrawLogo(const Art& art, QPainter& painter, const QRectF& target) {
    DrawImagePart(painter, art.logo, target, QRectF(art.logo.rect()));
}

const QIcon& ArtIcon(const Art& art) {
    return art.icon;
}

ImagePart PlanImagePart(const QRectF& target, const QRectF& source, double ratio) {
    const int x = Nearest(source.x());
    const int y = Nearest(source.y());
    // Half of what rounding took from the position is added to the size before that is rounded. A
    // source at x 10.4 with width 100.4 gives x 10 and Nearest(100.4 + 0.2) = 101, where the width
    // alone would give 100.
    const int width = Nearest(source.width() + (source.x() - x) / 2);
    const int height = Nearest(source.height() + (source.y() - y) / 2);
    // At least one pixel each way, since scaling to an empty size gives a null image: a target 0.3
    // wide at ratio 1 would round to 0.
    const QSize pixels{std::max(1, Nearest(target.width() * ratio)),
                       std::max(1, Nearest(target.height() * ratio))};
    return {QRect(x, y, width, height), pixels};
}

void DrawImagePart(QPainter& painter, const QImage& image, const QRectF& target,
                   const QRectF& source) {
    if (image.isNull()) {
        return;
    }
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const ImagePart part = PlanImagePart(target, source, ratio);
    // The part may borrow the pixels of `image`, which stays alive until the drawing below is
    // done.
    const QImage scaled = PartOf(image, part.source)
                              .scaled(part.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(target, scaled, QRectF(scaled.rect()));
}

void FadeStrip(QPainter& painter, const QRectF& rect, int alpha) {
    // The gradient runs one unit past both sides, so the edges are not quite at its end colours.
    // For a width of 98 and alpha 200, the left edge has alpha 2 and the right edge 198.
    QLinearGradient gradient(rect.x() - 1, 0, rect.x() + rect.width() + 1, 0);
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, QColor(0, 0, 0, alpha));
    painter.fillRect(rect, gradient);
}

QPixmap RenderPixmap(int width, int height, const std::function<void(QPainter&)>& paint,
                     double ratio) {
    QPixmap pixmap(Nearest(width * ratio), Nearest(height * ratio));
    // Set before the painter is created, so that `paint` works in logical units: 100 x 50 at ratio
    // 1.5 is a pixmap of 150 x 75 pixels.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::black);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paint(painter);
    painter.end();
    return pixmap;
}

std::filesystem::path AvatarPath() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "qln_avatar.png";
}

QImage LoadAvatar(const std::filesystem::path& path) {
    // Not blocking on a pipe, and no more than a photo's bytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    QByteArray bytes;
    // Checked on the open descriptor, so the type and size belong to the very file that is read.
    // An empty file leaves `bytes` empty and ends in a null image.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        info.st_size <= MaxAvatarBytes) {
        bytes.resize(static_cast<qsizetype>(info.st_size));
        qsizetype done = 0;
        while (done < bytes.size()) {
            // A read may deliver less than asked, so it repeats from where the last one stopped.
            // An error or an early end of file leaves the loop, and the truncation below drops the
            // unfilled rest.
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0) {
                break;
            }
            done += got;
        }
        bytes.truncate(done);
    }
    ::close(fd);
    if (bytes.isEmpty()) {
        return {};
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the photo, so width and height below are those of the
    // upright picture.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) {
        return {};
    }
    // A 400 x 300 picture gives a side of 300, cut from x 50 and y 0.
    const int side = std::min(picture.width(), picture.height());
    return picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side, side)
        .scaled(AvatarSide, AvatarSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

bool SaveAvatar(const QImage& image, const std::filesystem::path& path) {
    std::error_code ignored;
    // A failure needs no handling here: without the directory the open below fails and false is
    // returned.
    std::filesystem::create_directories(path.parent_path(), ignored);
    QSaveFile file(QString::fromStdString(Common::FS::PathToUtf8String(path)));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (!image.save(&file, "PNG")) {
        // Drops the temporary file QSaveFile writes to; the target is replaced only by commit.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QPixmap CircleAvatar(const QImage& image, int size, double ratio) {
    const int side = Nearest(size * ratio);
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, size, size));
    if (image.isNull()) {
        painter.fillPath(circle, QColor(217, 217, 217));
    } else {
        painter.setClipPath(circle);
        // The picture is stretched to the square, so a picture that is not square would be
        // distorted; LoadAvatar returns square ones.
        painter.drawImage(QRectF(0, 0, size, size), image);
    }
    painter.end();
    return pixmap;
}

} // namespace Orvane::Launcher
