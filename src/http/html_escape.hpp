#pragma once

#include <string>
#include <string_view>

namespace http {

// One pass: & < > " ' become &amp; &lt; &gt; &#34; &#39;; every other byte passes unchanged.
std::string html_escape(std::string_view text);
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace http
