#include "video/author_xml.h"

#include <cstdio>

namespace {

// Makes a string fit for a quoted attribute value; both kinds of quote are replaced, so the result
// does not depend on which one encloses it.
std::string xml_escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string chapter_time(int64_t frame, const TvSystem* tv)
{
    // Microseconds of the frame's start, rounded.
    const int64_t den = tv->fps_num;
    // Integer arithmetic keeps long discs free of drift, and adding half the divisor rounds to
    // nearest for frames from 0 up. At 30000/1001 frames per second, frame 100 gives 3336667 us,
    // printed as 0:00:03.336667.
    const int64_t us = (frame * tv->fps_den * 1000000 + den / 2) / den;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%06lld", static_cast<long long>(us / 3600000000),
                  static_cast<long long>(us / 60000000 % 60), static_cast<long long>(us / 1000000 % 60),
                  static_cast<long long>(us % 1000000));
    return buf;
}

std::string author_xml(const std::vector<AuthorTitle>& titles, const TvSystem* tv)
{
    // Manager menu 1 (the Title key, and first play) plays the album from
    // title 1. Every title ends by putting its own number into g0 and
    // calling manager menu 2, which plays the title after it or stops: so
    // a title search, a chapter search or "next title" plays on from where
    // the viewer is, each title once. A title set's Menu key leads to
    // manager menu 1.
    const std::string video = std::string("<video format=\"") + tv->name + "\" aspect=\"4:3\"/>";
    std::string x = "<dvdauthor>\n <vmgm>\n  <fpc>jump vmgm menu 1;</fpc>\n  <menus>\n   " + video +
                    "\n   <pgc entry=\"title\">\n    <pre>jump title 1;</pre>\n   </pgc>\n   <pgc>\n    <pre>";
    for (size_t i = 1; i < titles.size(); ++i)
        x += "if (g0 eq " + std::to_string(i) + ") jump title " + std::to_string(i + 1) + "; ";
    x += "exit;</pre>\n   </pgc>\n  </menus>\n </vmgm>\n";
    for (size_t n = 0; n < titles.size(); ++n) {
        const AuthorTitle& t = titles[n];
        std::string chapters;
        for (size_t c = 0; c < t.chapters.size(); ++c)
            chapters += (c ? "," : "") + chapter_time(t.chapters[c], tv);
        x += " <titleset>\n  <menus>\n   " + video + "\n   <pgc entry=\"root\">\n    <pre>jump vmgm menu 1;</pre>\n"
             "   </pgc>\n  </menus>\n  <titles>\n   " + video + "\n   <audio format=\"pcm\" samplerate=\"" +
             std::to_string(t.format.samplerate / 1000) + "khz\" quant=\"" +
             std::to_string(t.format.bitspersample) + "bps\" channels=\"" + std::to_string(t.format.channels) +
             "\"/>\n   <pgc>\n    <vob file=\"" + xml_escape(t.vob) + "\" chapters=\"" + chapters +
             "\"/>\n    <post>g0 = " + std::to_string(n + 1) + "; call vmgm menu 2;</post>\n   </pgc>\n  </titles>\n"
             " </titleset>\n";
    }
    x += "</dvdauthor>\n";
    return x;
}
