// A private X display for the tests of the desktop windows, and what the
// tests do on it: find a window, read its place, click, press keys, take a
// screenshot, and compare images.
#pragma once

#include <gtest/gtest.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qelba::testing {

// An Xvfb of the test process's own: a display number it picks itself
// (-displayfd), screen 1000x1000, no TCP, and a cookie in a folder of its own
// so that no other program connects. Started on first use, stopped by its
// process id when the process ends (or when the process dies).
class PrivateDisplay {
 public:
  static PrivateDisplay& Get() {
    static PrivateDisplay d;
    return d;
  }
  bool ok() const { return pid_ > 0 && !name_.empty(); }
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  PrivateDisplay() {
    const std::string auth = dir_.File("Xauthority");
    std::string cookie = Shell("od -An -N16 -tx1 /dev/urandom | tr -d ' \\n'");
    int status = -1;
    Shell("xauth -q -f '" + auth + "' add :0 . " + cookie + " 2>&1", &status);
    if (status != 0 || cookie.size() != 32) {
      error_ = "no cookie for the display (is xauth installed? ./scripts/install-deps.sh test)";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      error_ = "no pipe";
      return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", auth.c_str(), "-screen", "0", "1000x1000x24",
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      error_ = "fork failed";
      close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) == 1) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb did not start (is the xvfb package installed? ./scripts/install-deps.sh test)";
      return;
    }
    name_ = ":" + number;
    Shell("xauth -q -f '" + auth + "' add " + name_ + " . " + cookie);
    setenv("XAUTHORITY", auth.c_str(), 1);
    setenv("DISPLAY", name_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }

  TempDir dir_;  // the cookie; outlives the server
  pid_t pid_ = -1;
  std::string name_, error_;
};

#define QELBA_NEED_DISPLAY()                                               \
  do {                                                                     \
    ASSERT_TRUE(::qelba::testing::PrivateDisplay::Get().ok())              \
        << ::qelba::testing::PrivateDisplay::Get().error();                \
  } while (0)

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The visible windows whose title matches `regex`, waiting up to 20 s for one.
inline std::vector<std::string> WaitForWindows(const std::string& regex) {
  const std::string out = Shell("timeout 20 xdotool search --sync --onlyvisible --name '" + regex + "' 2>/dev/null");
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}
inline std::vector<std::string> VisibleWindows(const std::string& regex) {
  const std::string out = Shell("xdotool search --onlyvisible --name '" + regex + "' 2>/dev/null");
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

inline Geometry GeometryOf(const std::string& id) {
  Geometry g;
  std::istringstream in(Shell("xdotool getwindowgeometry --shell " + id));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq);
    const int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.width = v;
    if (k == "HEIGHT") g.height = v;
  }
  return g;
}

// Of `ids`, the largest window smaller than the screen: a toplevel rather
// than the toolkit's small helper windows or the root.
inline std::optional<std::string> Largest(const std::vector<std::string>& ids) {
  std::optional<std::string> best;
  long area = 0;
  for (const std::string& id : ids) {
    const Geometry g = GeometryOf(id);
    const long a = static_cast<long>(g.width) * g.height;
    if (g.width < 1000 && a > area) {
      area = a;
      best = id;
    }
  }
  return best;
}

inline std::string WindowName(const std::string& id) {
  std::string n = Shell("xdotool getwindowname " + id);
  while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
  return n;
}

inline void Click(int x, int y) {
  Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}
// Keys go to the window under the pointer (there is no window manager).
inline void Keys(int x, int y, const std::string& keys) {
  Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " key " + keys);
}

// The whole screen as a PNG at `path`.
inline bool Screenshot(const std::string& path) {
  int status = 0;
  Shell("import -window root '" + path + "' 2>/dev/null", &status);
  return status == 0 && std::filesystem::exists(path);
}

// Where screenshots are kept for people to look at: $QELBA_SHOTS_DIR when
// set, else nowhere.
inline void KeepShot(const std::string& path, const std::string& name) {
  if (const char* dir = std::getenv("QELBA_SHOTS_DIR"); dir != nullptr && *dir != '\0') {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::copy_file(path, std::string(dir) + "/" + name, std::filesystem::copy_options::overwrite_existing,
                               ec);
  }
}

// An image as RGB, read from a PNG.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB
  std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
  int Gray(int x, int y) const {
    const std::uint32_t c = At(x, y);
    return static_cast<int>((((c >> 16) & 255) * 30 + ((c >> 8) & 255) * 59 + (c & 255) * 11) / 100);
  }
  Image Crop(const Geometry& g) const {
    Image out;
    out.width = g.width;
    out.height = g.height;
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) out.rgb.push_back(At(g.x + x, g.y + y));
    }
    return out;
  }
};

inline std::optional<Image> LoadPng(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  Image img;
  img.width = cairo_image_surface_get_width(s);
  img.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const cairo_format_t f = cairo_image_surface_get_format(s);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      if (f == CAIRO_FORMAT_A8) {
        img.rgb.push_back(0xFFFFFFu);
        continue;
      }
      std::uint32_t px = 0;
      std::memcpy(&px, data + static_cast<std::size_t>(y) * stride + 4 * x, 4);
      img.rgb.push_back(px & 0xFFFFFFu);  // premultiplied; the tests' images are opaque
    }
  }
  cairo_surface_destroy(s);
  return img;
}

// The largest box of pure white in row and column counts: the page on the
// grey of the preview. Empty when there is none.
inline std::optional<Geometry> WhitePage(const Image& img) {
  auto white = [&](int x, int y) { return img.At(x, y) == 0xFFFFFFu; };
  // A column (row) belongs to the page when most of its pixels are white.
  std::vector<int> cols(img.width, 0), rows(img.height, 0);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      if (white(x, y)) {
        ++cols[x];
        ++rows[y];
      }
    }
  }
  auto span = [](const std::vector<int>& v, int need) -> std::optional<std::pair<int, int>> {
    int best_a = -1, best_b = -1, a = -1;
    for (int i = 0; i <= static_cast<int>(v.size()); ++i) {
      const bool in = i < static_cast<int>(v.size()) && v[i] >= need;
      if (in && a < 0) a = i;
      if (!in && a >= 0) {
        if (i - a > best_b - best_a) {
          best_a = a;
          best_b = i;
        }
        a = -1;
      }
    }
    if (best_a < 0) return std::nullopt;
    return std::make_pair(best_a, best_b);
  };
  const auto xs = span(cols, 100), ys = span(rows, 100);
  if (!xs || !ys || xs->second - xs->first < 100 || ys->second - ys->first < 100) return std::nullopt;
  return Geometry{xs->first, ys->first, xs->second - xs->first, ys->second - ys->first};
}

// How far two images of one size differ in their ink (pixels darker than
// mid-grey): the share of the ink of each that has no ink of the other
// within one pixel, the larger of the two.
inline double InkMismatch(const Image& a, const Image& b) {
  auto ink = [](const Image& i, int x, int y) { return i.Gray(x, y) < 128; };
  auto near = [&](const Image& i, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < i.width && ny < i.height && ink(i, nx, ny)) return true;
      }
    }
    return false;
  };
  auto one_way = [&](const Image& p, const Image& q) {
    long total = 0, missing = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if (!ink(p, x, y)) continue;
        ++total;
        if (!near(q, x, y)) ++missing;
      }
    }
    return total == 0 ? 1.0 : static_cast<double>(missing) / static_cast<double>(total);
  };
  return std::max(one_way(a, b), one_way(b, a));
}

}  // namespace qelba::testing
