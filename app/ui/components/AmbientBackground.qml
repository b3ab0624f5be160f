import QtQuick
import Norvale
import Qt5Compat.GraphicalEffects

// The backdrop of the main screen: a base colour and three soft glows that never move, so an idle
// window draws nothing.
Rectangle {
    id: root
    color: Theme.ambientBase
    clip: true

    component Glow: RadialGradient {
        property color tint
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.alpha(tint, 0.30) }
            GradientStop { position: 0.45; color: Theme.alpha(tint, 0.10) }
            GradientStop { position: 0.5; color: "transparent" }
        }
        cached: true
    }

    Glow { tint: "#3B82F6"; width: 480; height: 480; x: -170; y: -170 }
    Glow { tint: "#10B981"; width: 550; height: 550; x: root.width - 550 + 190; y: root.height - 550 + 190 }
    Glow { tint: "#8B5CF6"; width: 400; height: 400; x: root.width * 0.32 - 200; y: root.height * 0.5 - 200 }
}
