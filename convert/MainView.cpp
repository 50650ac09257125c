/*
 * Maps a step's fraction onto its share of the bar: 0.5 of 50 to 100 gives 75.
 */
#include "convert/MainView.h"

#include <algorithm>

namespace velmora {

void ShowStep(MainView& view, const BarStep& step, double fraction, const std::string& figures) {
    view.SetProgressPosition(step.from + std::clamp(fraction, 0.0, 1.0) * (step.to - step.from));
    view.SetProgressText(step.label + figures);
}

}  // namespace velmora
