// The launcher's pictures (splash, logo, program icon) from the embedded files, the helpers
// that draw them sharply at any device pixel ratio, and the player's round avatar picture.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QtCore/QRect>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>

class QPainter;

namespace Resources {
class EmbeddedFilesystem;
}

namespace Orvane::Launcher {

struct Art {
    QImage splash; // premultiplied ARGB32, or null
    QImage logo;   // premultiplied ARGB32, or null
    QIcon icon;
};

inline constexpr const char* SplashPath = "src/resources/launcher/splash.jpg";
inline constexpr const char* LogoPath = "src/resources/launcher/logo.png";
inline constexpr const char* IconPath = "src/dist/quillon.ico";

void LoadArt(Art& art);
// As above from another set of files (tests).
void LoadArt(Art& art, const Resources::EmbeddedFilesystem& files);
// Null when the file is absent (silently) or does not decode (one Error line).
QImage Decode(const std::string& path);
QImage Decode(const Resources::EmbeddedFilesystem& files, const std::string& path);

// 1 without a splash, so that layouts divide safely.
float SplashWidth(const Art& art);
float SplashHeight(const Art& art);
void DrawSplash(const Art& art, QPainter& painter, const QRectF& target, const QRectF& source);
// Width over height; 1 without a logo.
float LogoAspect(const Art& art);
void DrawLogo(const Art& art, QPainter& painter, const QRectF& target);
const QIcon& ArtIcon(const Art& art);

// The whole pixels of `source` that DrawImagePart copies and the device pixels it scales them
// to for `target` at `ratio`.
struct ImagePart {
    QRect source;
    QSize pixels;
};
ImagePart PlanImagePart(const QRectF& target, const QRectF& source, double ratio);
// Copies `source` of the image, scales it smoothly to the target's device pixels and draws it
// unscaled; nothing for a null image.
void DrawImagePart(QPainter& painter, const QImage& image, const QRectF& target,
                   const QRectF& source);
// Transparent black at the left edge to black of `alpha` at the right.
void FadeStrip(QPainter& painter, const QRectF& rect, int alpha);
// A black pixmap of width x height logical pixels at `ratio`, painted by `paint` with
// antialiasing and smooth scaling on.
QPixmap RenderPixmap(int width, int height, const std::function<void(QPainter&)>& paint,
                     double ratio);

std::filesystem::path AvatarPath();
// The picture's centred square at 128 x 128 in ARGB32; null when the file is missing, not a
// regular file, too large or not a picture.
QImage LoadAvatar(const std::filesystem::path& path);
// Written as PNG all or nothing: the old file stays on any failure.
bool SaveAvatar(const QImage& image, const std::filesystem::path& path);
// The picture in a circle of `size` logical pixels on white; a light grey disc without one.
QPixmap CircleAvatar(const QImage& image, int size, double ratio);

} // namespace Orvane::Launcher
