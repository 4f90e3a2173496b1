// Build tool: decodes PNG renderings of the application icon and writes a C++
// source holding their pixels as straight (not premultiplied) RGBA arrays, so
// that the program carries its icon without decoding anything at run time.
//
//   quedra-embed-pixels OUT.cpp SIZE=FILE.png...
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.cpp SIZE=FILE.png...\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1]);
    out << "// Generated from assets/quedra-icon.svg at build time. Do not edit.\n"
           "#include \"tray/app_icon.hpp\"\n\n"
           "namespace quedra::tray {\n\n";
    std::string rows;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        int size = std::stoi(arg.substr(0, eq));
        std::string file = arg.substr(eq + 1);
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
        if (!pixbuf) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error->message);
            return 1;
        }
        if (gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size ||
            gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
            std::fprintf(stderr, "%s: not a %dx%d RGBA image\n", file.c_str(), size, size);
            return 1;
        }
        const guint8* px = gdk_pixbuf_read_pixels(pixbuf);
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        std::string name = "pixels_" + std::to_string(size);
        out << "static const std::uint8_t " << name << "[] = {";
        for (int y = 0; y < size; ++y) {
            out << "\n   ";
            for (int x = 0; x < size * 4; ++x) out << ' ' << int(px[y * stride + x]) << ',';
        }
        out << "\n};\n\n";
        rows += "    {" + std::to_string(size) + ", " + name + "},\n";
        g_object_unref(pixbuf);
    }
    out << "const IconImage app_icon_images[] = {\n"
        << rows << "};\n\n"
        << "const std::size_t app_icon_image_count = " << (argc - 2) << ";\n\n"
        << "}  // namespace quedra::tray\n";
    return out.good() ? 0 : 1;
}
