/*
 * Prints a tree of Node values in two forms, both by recursion over m_members. PrintJson writes
 * compact JSON with no line breaks, while PrintReport writes indented lines and folds simple lists
 * and rows onto one line each. Scalars already hold their text, formatted when the node was made,
 * so printing just copies m_text out. Only the JSON path quotes and escapes strings, through
 * PrintString.
 */
#include "Json.h"

std::string Node::Format(double value)
{
    char buffer[32];
    // A whole number prints without a decimal point, so 3.0 gives 3; others keep six significant
    // digits, so 1234.5678 gives 1234.57.
    if (value == double(static_cast<long long>(value)))
        snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(value));
    else
        snprintf(buffer, sizeof(buffer), "%.6g", value);
    return buffer;
}

void Node::PrintString(FILE* out, const std::string& text)
{
    fputc('"', out);
    // Unsigned, so that UTF-8 bytes from 0x80 up cannot turn negative and be caught by the c <
    // 0x20 test; they pass through unchanged.
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c < 0x20)
            fprintf(out, "\\u%04x", c);
        else
            fputc(c, out);
    }
    fputc('"', out);
}

void Node::PrintJson(FILE* out) const
{
    switch (m_kind)
    {
    case kString:
        PrintString(out, m_text);
        return;
    case kArray:
    case kObject:
    {
        fputc(m_kind == kArray ? '[' : '{', out);
        bool first = true;
        for (const auto& member : m_members)
        {
            if (!first)
                fputc(',', out);
            first = false;
            if (m_kind == kObject)
            {
                PrintString(out, member.first);
                fputc(':', out);
            }
            member.second.PrintJson(out);
        }
        fputc(m_kind == kArray ? ']' : '}', out);
        return;
    }
    default:
        fputs(m_text.c_str(), out);
    }
}

void Node::PrintReport(FILE* out, int depth) const
{
    std::string indent(size_t(depth) * 2, ' ');
    for (const auto& member : m_members)
    {
        const Node& value = member.second;
        const std::string& name = member.first.empty() ? std::string("-") : member.first;
        if (value.IsScalar())
        {
            fprintf(out, "%s%s: %s\n", indent.c_str(), name.c_str(), value.m_text.c_str());
            continue;
        }
        // False for an empty list, which then reaches the "(none)" line below. A named member also
        // clears it, because the one-line form would drop the key.
        bool scalars = !value.m_members.empty();
        bool flat = value.m_kind == kObject && member.first.empty();
        for (const auto& inner : value.m_members)
        {
            scalars = scalars && inner.second.IsScalar() && inner.first.empty();
            flat = flat && inner.second.IsScalar();
        }
        if (flat)
        {
            // A row of a list: its fields on one line.
            fprintf(out, "%s-", indent.c_str());
            for (const auto& inner : value.m_members)
                fprintf(out, " %s=%s", inner.first.c_str(), inner.second.m_text.c_str());
            fputc('\n', out);
            continue;
        }
        if (scalars)
        {
            // A list of plain values on one line.
            fprintf(out, "%s%s:", indent.c_str(), name.c_str());
            for (const auto& inner : value.m_members)
                fprintf(out, " %s", inner.second.m_text.c_str());
            fputc('\n', out);
            continue;
        }
        fprintf(out, "%s%s:%s\n", indent.c_str(), name.c_str(), value.m_members.empty() ? " (none)" : "");
        value.PrintReport(out, depth + 1);
    }
}
