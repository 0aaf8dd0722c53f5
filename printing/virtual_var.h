#ifndef KOVRENA_PRINTING_VIRTUAL_VAR_H
#define KOVRENA_PRINTING_VIRTUAL_VAR_H

// One named variable of a receipt layout: text, integer, floating point or
// raw bytes. Numbers are kept as text and read and written without the
// host's locale.
class VirtualVar {
public:
    enum Tipo { TEXTO = 0, INTEIRO = 1, FLUTUANTE = 2, MEMORIA = 3 };

    explicit VirtualVar(const char* nome);
    ~VirtualVar();
    VirtualVar(const VirtualVar&) = delete;
    VirtualVar& operator=(const VirtualVar&) = delete;

    VirtualVar* set(const char* texto);
    VirtualVar* set(const char* bytes, int n);
    void setType(const char* nome);
    void add(const char* texto);
    void sub(const char* texto);
    unsigned int getSizeData() const { return tamanho; }
    unsigned int getTypeData() const { return tipo; }
    // New heap string. A format is used only when it is literal text with
    // one conversion of the variable's type; otherwise the default form.
    // Memory: its bytes followed by an extra NUL that getSizeData() does not count.
    char* get(const char* formato) const;
    const char* nome() const { return nomeVar; }

private:
    unsigned int tipo;
    char* valor;
    unsigned int tamanho;
    char* nomeVar;
};

// Locale-independent number reading as atoi/atof do (leading blanks, a sign,
// what parses; 0 otherwise). The integer is clamped to int.
int leInteiroLayout(const char* texto);
double leDecimalLayout(const char* texto);

#endif
