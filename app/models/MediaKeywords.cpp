/*
 * Maps device and folder names to icon names and colours through ordered keyword tables. Each
 * table is built once on first use and then shared. lookupKeyword walks a table's rows in order,
 * so when a name matches several rows the earlier row decides: "Camera screenshots" gets
 * camera_alt.
 */
#include "MediaKeywords.h"

namespace nv {

namespace {

// The tables hold Vietnamese keywords, so literals are decoded as UTF-8 rather than Latin-1.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

const QString kPurple = QStringLiteral("#A855F7");
const QString kSky = QStringLiteral("#38BDF8");
const QString kOrange = QStringLiteral("#F97316");
const QString kGreen = QStringLiteral("#10B981");
const QString kIndigo = QStringLiteral("#6366F1");

} // namespace

QString lookupKeyword(const KeywordTable &table, const QString &text, bool isCustom)
{
    // Keywords are stored lower-case, so only the text is lowered. A match is any substring, so
    // "tab" also catches "Galaxy Tab S8".
    const QString lower = text.toLower();
    for (const KeywordRule &rule : table.rules) {
        // A custom-matching row takes a custom item before its own keywords are tried, but only if
        // no earlier row matched. In the accent table a custom "iPhone backup" gets purple and any
        // other custom name gets indigo.
        if (rule.matchesCustom && isCustom)
            return rule.value;
        for (const QString &keyword : rule.keywords) {
            if (lower.contains(keyword))
                return rule.value;
        }
    }
    if (isCustom && !table.customFallback.isEmpty())
        return table.customFallback;
    return table.fallback;
}

const KeywordTable &deviceIconTable()
{
    // The first row matches every custom item, so custom items always get "computer" here and the
    // empty custom fallback is never reached.
    static const KeywordTable table{
        {
            {{u("pc"), u("laptop"), u("desktop"), u("máy tính")}, true, u("computer")},
            {{u("iphone"), u("ipad")}, false, u("phone_iphone")},
            {{u("tablet"), u("tab")}, false, u("tablet_android")},
        },
        {},
        u("phone_android"),
    };
    return table;
}

const KeywordTable &deviceAccentColorTable()
{
    static const KeywordTable table{
        {
            {{u("iphone"), u("apple"), u("ios")}, false, kPurple},
            {{u("samsung"), u("galaxy")}, false, kSky},
            {{u("xiaomi"), u("redmi"), u("poco")}, false, kOrange},
            {{u("pixel"), u("google")}, false, kGreen},
            {{u("pc"), u("laptop"), u("desktop")}, true, kIndigo},
        },
        {},
        kSky,
    };
    return table;
}

const KeywordTable &albumDeviceColorTable()
{
    static const KeywordTable table{
        {
            {{u("iphone"), u("apple"), u("ios")}, false, kPurple},
            {{u("samsung"), u("galaxy")}, false, kSky},
            {{u("xiaomi"), u("redmi"), u("poco")}, false, kOrange},
            {{u("pixel"), u("google")}, false, kGreen},
            {{u("pc"), u("máy tính")}, true, kIndigo},
        },
        {},
        kSky,
    };
    return table;
}

const KeywordTable &folderIconTable()
{
    // No row here matches custom items, so a custom folder without a keyword gets folder_special
    // and any other unmatched folder gets folder.
    static const KeywordTable table{
        {
            {{u("camera"), u("dcim")}, false, u("camera_alt")},
            {{u("screenshot"), u("chụp màn hình")}, false, u("screenshot_monitor")},
            {{u("download"), u("tải xuống")}, false, u("download")},
            {{u("video"), u("quay phim")}, false, u("videocam")},
            {{u("zalo")}, false, u("chat_bubble")},
            {{u("messenger"), u("facebook")}, false, u("forum")},
            {{u("telegram")}, false, u("send")},
            {{u("family"), u("gia đình")}, false, u("family_restroom")},
            {{u("work"), u("công việc")}, false, u("work")},
        },
        u("folder_special"),
        u("folder"),
    };
    return table;
}

QString deviceIconFor(const QString &device, bool isCustom) { return lookupKeyword(deviceIconTable(), device, isCustom); }

QString deviceAccentColorFor(const QString &device, bool isCustom)
{
    return lookupKeyword(deviceAccentColorTable(), device, isCustom);
}

QString albumDeviceColorFor(const QString &device, bool isCustom)
{
    return lookupKeyword(albumDeviceColorTable(), device, isCustom);
}

QString folderIconFor(const QString &folderName, bool isCustom)
{
    return lookupKeyword(folderIconTable(), folderName, isCustom);
}

} // namespace nv
