pragma Singleton
import QtQuick

// The one place for colours, type sizes and the spacing of the app's screens.
QtObject {
    // Colours that carry meaning.
    readonly property color primary: "#171918"          // text, icons, dark button fill, back control
    readonly property color accent: "#0F7A64"           // positive marks, switches, busy banner
    readonly property color secondary: "#6A6F6C"        // subtitles, explanations, chevrons, field icons
    readonly property color sidebarText: "#101312"
    readonly property color neutralFill: "#F0F2F1"      // tiles, fields, icon boxes, choice options
    readonly property color hairline: "#E1E3E2"
    readonly property color placeholder: "#9CA2AA"
    readonly property color pageTop: "#F8F9F8"
    readonly property color pageFill: "#F3F4F4"
    readonly property color card: "#FFFFFF"
    readonly property color warningFill: "#FBEDEC"
    readonly property color systemRed: "#FF3B30"
    readonly property color systemOrange: "#FF9500"
    readonly property color successFill: "#E3F3EC"
    readonly property color successText: "#1F7A50"
    readonly property color busyFill: "#DFF3EC"
    readonly property color barrier: Qt.rgba(0x14 / 255, 0x17 / 255, 0x1B / 255, 74 / 255)
    readonly property color quaternaryFill: Qt.rgba(116 / 255, 116 / 255, 128 / 255, 0.08)
    readonly property color separator: Qt.rgba(60 / 255, 60 / 255, 67 / 255, 0.29)
    readonly property color systemBlue: "#007AFF"
    // Alerts and action sheets: opaque, so nothing behind them shows through (no blur to hide it).
    readonly property color alertFill: "#F7F7F7"
    readonly property real focusRingWidth: 2

    // The app theme (window, navigation bar, default text).
    readonly property color appPrimary: "#0F7A64"
    readonly property color background: "#F3F4F4"
    readonly property color text: "#171918"

    // Code cards and their countdown ring.
    readonly property color cardTeal: "#087F73"
    readonly property color ringTrack: "#B9E2DB"
    readonly property color cardFill: "#FBFCFB"
    readonly property color cardHover: "#FFFFFF"
    readonly property color sidebarFill: "#ECEEED"
    readonly property color cardBorder: "#E1E3E2"
    readonly property int codeCardWideWidth: 490
    readonly property int codeCardMinHeight: 78
    readonly property int codeCardRadius: 16
    readonly property int codeCardPadding: 16
    readonly property int codeCardGap: 14
    readonly property int ringSize: 40
    readonly property real ringStroke: 2.8
    readonly property int copyButtonWidth: 88

    // Type sizes.
    readonly property int pageTitleSize: 16
    readonly property int dialogTitleSize: 22
    readonly property int introTitleSize: 28
    readonly property int brandSize: 28
    readonly property int sectionTitleSize: 18
    readonly property int explanationSize: 13
    readonly property int rowTitleSize: 15
    readonly property int rowSubtitleSize: 12
    readonly property int tileTitleSize: 15
    readonly property int tileSubtitleSize: 13
    readonly property int buttonSize: 16
    readonly property int choiceSize: 15
    readonly property int messageSize: 14
    readonly property int inputSize: 15
    readonly property int bannerSize: 13
    readonly property int sidebarSize: 14
    readonly property int screenTitleSize: 26
    readonly property int emptyTitleSize: 20
    readonly property int noMatchTitleSize: 18
    readonly property int sidebarBrandSize: 18
    readonly property int cardIssuerSize: 15
    readonly property int cardNameSize: 12
    readonly property real cardParametersSize: 10.5
    readonly property int codeSize: 28
    readonly property int codeLetterSpacing: 3
    readonly property int ringTextSize: 11
    readonly property int copyLabelSize: 13

    // Spacing of screens.
    readonly property int pageInset: 18
    readonly property int sidebarWidth: 232
    readonly property int sidebarInset: 14
    readonly property int mainInset: 28
    readonly property int listGap: 10
    readonly property int modalMaxWidth: 420
    readonly property int modalOuterInset: 24

    // The window: room for both panes by default; at the minimum nothing clips.
    readonly property int windowDefaultWidth: 1180
    readonly property int windowDefaultHeight: 760
    readonly property int windowMinimumWidth: 720
    readonly property int windowMinimumHeight: 560

    // Motion.
    readonly property int fadeDuration: 120
    // A wait shorter than this shows no spinner (the usual start on a local vault).
    readonly property int spinnerDelay: 150
    readonly property int highlightDuration: 140
}
