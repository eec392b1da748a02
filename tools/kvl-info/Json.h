// A small ordered tree of values, printed as JSON or as an indented report.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// One value of the tree: a scalar keeps its printable text, an array or object keeps its children.
// Children are owned by value, so a node handed to Set or Add brings its whole subtree with it.
class Node
{
public:
    enum Kind
    {
        kNull,
        kBool,
        kNumber,
        kString,
        kArray,
        kObject
    };

    static Node String(const std::string& text) { return Node(kString, text); }
    static Node Number(double value) { return Node(kNumber, Format(value)); }
    static Node Bool(bool value) { return Node(kBool, value ? "true" : "false"); }
    static Node Array() { return Node(kArray, ""); }
    static Node Object() { return Node(kObject, ""); }
    static Node Null() { return Node(kNull, "null"); }

    // Object members keep their insertion order.
    Node& Set(const std::string& key, Node value)
    {
        // The returned reference points into the vector. A later Set or Add on the same parent may
        // reallocate it, so finish filling a child before adding its next sibling.
        m_members.emplace_back(key, std::move(value));
        return m_members.back().second;
    }
    Node& Add(Node value)
    {
        // Array elements carry an empty key, which is how PrintReport tells them from named
        // fields.
        m_members.emplace_back(std::string(), std::move(value));
        return m_members.back().second;
    }
    Node& Set(const std::string& key, const std::string& text) { return Set(key, String(text)); }
    Node& Set(const std::string& key, const char* text) { return Set(key, String(text)); }

    void PrintJson(FILE* out) const;
    void PrintReport(FILE* out, int depth = 0) const;

private:
    Node(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    static std::string Format(double value);
    static void PrintString(FILE* out, const std::string& text);
    bool IsScalar() const { return m_kind != kArray && m_kind != kObject; }

    Kind m_kind;
    // Empty for arrays and objects; for a string, the raw text before any escaping.
    std::string m_text;
    std::vector<std::pair<std::string, Node>> m_members;
};
