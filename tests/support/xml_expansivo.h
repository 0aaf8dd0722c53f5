#ifndef KOVRENA_TESTS_SUPPORT_XML_EXPANSIVO_H
#define KOVRENA_TESTS_SUPPORT_XML_EXPANSIVO_H

#include <stddef.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// A DOCTYPE for the root raiz declaring e0 (base x's) and e1 (fator times
// &e0;, fator below 10 so that libxml2's own entity checks let it through):
// each "&e1;" in the document then stands for base * fator bytes, and a few
// thousand of them for hundreds of megabytes.
inline std::string doctypeExpansivo(const std::string& raiz, size_t base, int fator) {
    std::string e1;
    for (int i = 0; i < fator; i++) e1 += "&e0;";
    return "<!DOCTYPE " + raiz + " [<!ENTITY e0 \"" + std::string(base, 'x') + "\"><!ENTITY e1 \"" + e1 + "\">]>";
}

// The doctype put in front of the root element of xml (after its
// declaration) and vezes "&e1;" appended to the text of each element named
// campo.
inline std::string comEntidades(std::string xml, const std::string& raiz, const std::string& campo, size_t base,
                                int fator, int vezes) {
    std::string referencias;
    for (int i = 0; i < vezes; i++) referencias += "&e1;";
    const std::string fim = "</" + campo + ">";
    for (size_t p = xml.find(fim); p != std::string::npos; p = xml.find(fim, p + referencias.size() + fim.size()))
        xml.insert(p, referencias);
    size_t r = xml.find("<" + raiz);
    if (r != std::string::npos) xml.insert(r, doctypeExpansivo(raiz, base, fator));
    return xml;
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KOVRENA_TESTE_SANITIZADO 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KOVRENA_TESTE_SANITIZADO 1
#endif
#endif

// The peak growth of the resident set and the time over a stretch of code:
// a thread reads /proc/self/statm every millisecond from construction to
// para(). The sanitizers' shadow memory gets more room. The time bound
// only catches an expansion that got through (it would run for hours), so
// it leaves a loaded machine plenty of room: speed is the benchmarks' job.
class ConsumoPico {
public:
#ifdef KOVRENA_TESTE_SANITIZADO
    static constexpr size_t LIMITE_BYTES = 200u << 20;
#else
    static constexpr size_t LIMITE_BYTES = 50u << 20;
#endif
    static constexpr long LIMITE_MS = 60000;

    ConsumoPico() : inicio(std::chrono::steady_clock::now()), base(residente()), pico(base) {
        amostrador = std::thread([this] {
            while (!parar.load()) {
                size_t r = residente();
                if (r > pico.load()) pico.store(r);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~ConsumoPico() { para(); }
    ConsumoPico(const ConsumoPico&) = delete;
    ConsumoPico& operator=(const ConsumoPico&) = delete;

    void para() {
        if (!amostrador.joinable()) return;
        decorrido = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              inicio).count();
        size_t r = residente();
        if (r > pico.load()) pico.store(r);
        parar.store(true);
        amostrador.join();
    }
    size_t crescimento() {
        para();
        return pico.load() > base ? pico.load() - base : 0;
    }
    long milissegundos() {
        para();
        return decorrido;
    }

    static size_t residente() {
        FILE* f = fopen("/proc/self/statm", "r");
        unsigned long total = 0, paginas = 0;
        if (f) {
            if (fscanf(f, "%lu %lu", &total, &paginas) != 2) paginas = 0;
            fclose(f);
        }
        return (size_t)paginas * (size_t)sysconf(_SC_PAGESIZE);
    }

private:
    std::chrono::steady_clock::time_point inicio;
    size_t base;
    std::atomic<size_t> pico;
    std::atomic<bool> parar{false};
    long decorrido = 0;
    std::thread amostrador;
};

#endif
