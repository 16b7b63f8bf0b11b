// The command's own texts in the user's language: help, messages, the
// output menu and the summary lines. The printed statement keeps the texts
// of its layout whatever the language.
//
// _("text") marks a text for the catalogues and gives its translation.
#pragma once

namespace qelba::cli {

// The translation of `text` in the catalogue of the user's language, or
// `text` itself when there is none.
const char* Translate(const char* text);

}  // namespace qelba::cli

#define _(text) ::qelba::cli::Translate(text)
