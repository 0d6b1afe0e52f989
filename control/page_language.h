// The status page's language: Chinese, the program's own, unless the
// browser asks for English first (Accept-Language). Every text of the page
// is in one table, a column per language, keyed by its English.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora {

enum class PageLanguage { Chinese, English };

// The first of Chinese and English that an Accept-Language value lists, by
// its weights; Chinese where it names neither.
PageLanguage LanguageOf(std::string_view acceptLanguage);
// The HTML lang attribute of the language.
const char* LanguageTag(PageLanguage language);
// The text in that language, %1, %2, … replaced by the arguments; a text
// the table does not have stays as it is.
std::string Say(PageLanguage language, std::string_view english, std::initializer_list<std::string> arguments = {});

}  // namespace velmora
