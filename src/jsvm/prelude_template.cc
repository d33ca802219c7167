#include "jsvm/prelude.h"

namespace orvell::jsvm {

// $template and $filesystem. A loaded template renders with
// render(data); loadFiles and loadString give HTML templates (every value
// escaped), loadTextFiles and loadTextString plain-text ones. The form of
// the templates is described in template_registry.h.
PreludePart TemplatePrelude() {
  return {"template", {"$template"}, R"JS("use strict";
(() => {
const N = __kl.N;
const S = (v) => (v === undefined || v === null ? "" : String(v));
const loaded = (spec) => Object.freeze({ render: (data) => N("template.render", spec, data === undefined ? null : data) });
const files = (html) => (...paths) => loaded({ files: paths.flat().map(S), html });
const texts = (html) => (...list) => loaded({ texts: list.flat().map(S), html });
__kl.define("$template", Object.freeze({
  loadFiles: files(true), loadString: texts(true), loadTextFiles: files(false), loadTextString: texts(false),
}));
})();
)JS"};
}

}  // namespace orvell::jsvm
