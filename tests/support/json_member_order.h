#pragma once

#include <QString>
#include <QStringList>

#include <cctype>
#include <string>

// The member names written at one nesting depth of a JSON text, in the order written (objects and
// arrays both count as a level; the outermost object's members are at depth 1). QJsonObject sorts
// its keys, so member order can only be checked on the text.
inline QStringList jsonMembersAtDepth(const std::string &json, int depth)
{
    QStringList names;
    int level = 0;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            ++level;
        } else if (c == '}' || c == ']') {
            --level;
        } else if (c == '"') {
            std::string text;
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\') ++i;
                text += json[i];
            }
            std::size_t next = i + 1;
            while (next < json.size() && std::isspace(static_cast<unsigned char>(json[next]))) ++next;
            if (next < json.size() && json[next] == ':' && level == depth) names << QString::fromStdString(text);
        }
    }
    return names;
}
