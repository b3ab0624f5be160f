pragma Singleton
import QtQuick

// Colours, radii, fonts and timing of the dark theme; every screen takes them from here.
QtObject {
    readonly property color pageBackground: "#090D16"
    readonly property color ambientBase: "#070B14"
    readonly property color primary: "#3B82F6"
    readonly property color secondary: "#10B981"
    readonly property color error: "#CF6679"
    readonly property color surface: "#131B2E"
    readonly property color background: "#121212"

    readonly property color textPrimary: "#F1F5F9"
    readonly property color textSecondary: "#94A3B8"
    readonly property color textMuted: "#64748B"

    readonly property color sky: "#38BDF8"
    readonly property color violet: "#A78BFA"
    readonly property color indigo: "#818CF8"
    readonly property color green: "#34D399"
    readonly property color amber: "#FBBF24"
    readonly property color red: "#F87171"

    readonly property color glassFill: Qt.rgba(0.07, 0.10, 0.18, 0.55)
    readonly property color glassBorder: Qt.rgba(1, 1, 1, 0.14)
    readonly property color subtleFill: Qt.rgba(1, 1, 1, 0.04)
    readonly property color subtleBorder: Qt.rgba(1, 1, 1, 0.08)

    // Accent pairs of the four navigation items, in page order.
    readonly property var accentPairs: [["#38BDF8", "#0284C7"], ["#A78BFA", "#7C3AED"],
                                        ["#818CF8", "#4F46E5"], ["#34D399", "#059669"]]

    readonly property int radiusSmall: 8
    readonly property int radiusMedium: 12
    readonly property int radiusLarge: 16
    readonly property int radiusXL: 20

    // Asked for "Segoe UI"; Inter stands in where it is absent.
    readonly property string fontFamily: Qt.fontFamilies().indexOf("Segoe UI") >= 0 ? "Segoe UI" : "Inter"
    readonly property string monoFamily: Qt.fontFamilies().indexOf("Consolas") >= 0 ? "Consolas" : "JetBrains Mono"
    readonly property string iconFamily: "Material Icons"

    readonly property int animationMs: 200

    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
}
