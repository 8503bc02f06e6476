// The byte format of a fuzz input is described once, by a Visit function over either of these:
// FuzzReader decodes what the fuzzer made, FuzzWriter encodes the seeds, so the two cannot
// drift apart.
#ifndef DETPROXY_FUZZ_FORMAT_H
#define DETPROXY_FUZZ_FORMAT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

class FuzzReader
{
public:
    FuzzReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // A scalar in the target's byte order; what lies past the input's end reads as zero.
    template <class T>
    void operator()(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        uint8_t bytes[sizeof(T)] = {};
        const size_t n = std::min(sizeof(T), m_size - m_pos);
        std::memcpy(bytes, m_data + m_pos, n);
        m_pos += n;
        std::memcpy(&value, bytes, sizeof(T));
    }

    // A count byte, then that many items, at most max.
    template <class T, class VisitItem>
    void List(std::vector<T>& items, size_t max, VisitItem visit)
    {
        uint8_t count = 0;
        (*this)(count);
        items.assign(std::min<size_t>(count, max), T{});
        for (T& item : items)
            visit(*this, item);
    }

    // Items until the input ends, at most max: the last field of a format.
    template <class T, class VisitItem>
    void Rest(std::vector<T>& items, size_t max, VisitItem visit)
    {
        items.clear();
        while (m_pos < m_size && items.size() < max) {
            items.emplace_back();
            visit(*this, items.back());
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

class FuzzWriter
{
public:
    template <class T>
    void operator()(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        m_bytes.insert(m_bytes.end(), p, p + sizeof(T));
    }

    template <class T, class VisitItem>
    void List(std::vector<T>& items, size_t max, VisitItem visit)
    {
        const size_t n = std::min(items.size(), max);
        (*this)(uint8_t(n));
        for (size_t i = 0; i < n; ++i)
            visit(*this, items[i]);
    }

    template <class T, class VisitItem>
    void Rest(std::vector<T>& items, size_t max, VisitItem visit)
    {
        for (size_t i = 0; i < items.size() && i < max; ++i)
            visit(*this, items[i]);
    }

    bool Save(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(m_bytes.data()), std::streamsize(m_bytes.size()));
        return bool(out);
    }

private:
    std::vector<uint8_t> m_bytes;
};

// The input that the fuzzer's bytes stand for.
template <class Input>
Input Decode(const uint8_t* data, size_t size)
{
    Input input;
    FuzzReader reader(data, size);
    input.Visit(reader);
    return input;
}

#endif
