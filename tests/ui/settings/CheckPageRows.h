/*
 * Turns the check page's four pairs of title and outcome labels into strings, in a fixed order, so
 * that a test can compare a whole run with one expected list.
 */
#pragma once

#include <QLabel>
#include <QStringList>
#include <utility>

#include "ui/settings/CheckConnectionViewController.h"

namespace hv::ui::test {

// The check page's shown rows as "title=outcome" ("title" while its step runs).
inline QStringList shownRows(const CheckConnectionViewController& page) {
    QStringList out;
    const std::pair<QLabel*, QLabel*> pairs[] = {{page.reachabilityTitleLabel, page.reachabilityResultLabel},
                                                 {page.internetTitleLabel, page.internetResultLabel},
                                                 {page.apiTitleLabel, page.apiResultLabel},
                                                 {page.portTitleLabel, page.portResultLabel}};
    for (const auto& [title, outcome] : pairs) {
        // isHidden() looks at the label's own state, so the result does not depend on the page
        // being on screen.
        if (title->isHidden()) continue;
        out << (outcome->isHidden() ? title->text() : title->text() + "=" + outcome->text());
    }
    return out;
}

}  // namespace hv::ui::test
