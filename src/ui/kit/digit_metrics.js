.pragma library

// The advances of the ten digits per font, shared by every TabularText of the engine: the cards of
// a list all draw their codes in one font, and measuring the digits again for each card cost more
// than laying out the rest of its text.
const advancesByFont = new Map()

function digitAdvances(metrics, font) {
    const key = [font.family, font.styleName, font.pixelSize, font.pointSize, font.weight, font.italic,
                 font.letterSpacing, font.wordSpacing, font.capitalization, font.hintingPreference,
                 font.kerning, font.preferShaping].join("|")
    let widths = advancesByFont.get(key)
    if (widths === undefined) {
        widths = []
        for (let digit = 0; digit < 10; ++digit)
            widths.push(metrics.advanceWidth(String(digit)))
        advancesByFont.set(key, widths)
    }
    return widths
}
