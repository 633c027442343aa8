#pragma once
// The pages' confirm(), answered by a dialog of the program's own: its name
// as the title and buttons in the interface's language, where the engine's
// default would title it with the page's address and label it in English.
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace orvane {

inline constexpr const char* kConfirmCancelText = "キャンセル";
// Every question the pages ask this way is whether to delete something.
inline constexpr const char* kConfirmAcceptText = "削除";

// From now on a confirm() of `view`'s page asks in a dialog titled `title`,
// modal to the view's window; the page's answer is true only for the accept
// button. Other page dialogs keep the engine's.
void answer_page_confirms(WebKitWebView* view, const std::string& title);

}  // namespace orvane
