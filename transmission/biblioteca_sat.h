#ifndef KOVRENA_TRANSMISSION_BIBLIOTECA_SAT_H
#define KOVRENA_TRANSMISSION_BIBLIOTECA_SAT_H

#include <stddef.h>
#include <stdint.h>

// The vendor library of a fiscal device, loaded at run time: three entry
// points called with a session number and the activation code. Each answer
// is copied at once (the vendor's text is never kept nor freed) and the copy
// stays valid until the next call or the binding's end. One thread at a time.
class BibliotecaDispositivo {
public:
    // Longest answer taken; a longer one counts as malformed (no answer).
    static const size_t MAXIMO_RESPOSTA = 4u * 1024u * 1024u;
    // Session numbers reach the vendor reduced modulo this.
    static const int64_t MODULO_SESSAO = 1000000;

    ~BibliotecaDispositivo();
    BibliotecaDispositivo(const BibliotecaDispositivo&) = delete;
    BibliotecaDispositivo& operator=(const BibliotecaDispositivo&) = delete;

    char* enviarDadosVenda(int64_t sessao, const char* codigoAtivacao, const char* dados);
    char* cancelarUltimaVenda(int64_t sessao, const char* codigoAtivacao, const char* chave, const char* dados);
    char* consultarStatusOperacional(int64_t sessao, const char* codigoAtivacao);

    bool carregada() const { return biblioteca != nullptr; }
    // The number the vendor gets for a session: its non-negative remainder.
    static int sessaoReduzida(int64_t sessao);

protected:
    struct Nomes {
        const char* classe;          // "BibliotecaSAT"
        const char* arquivoPadrao;   // "libSAT.so"
        const char* funcaoStatus;    // vendor symbol of the status query
    };
    BibliotecaDispositivo(const Nomes& nomes, const char* caminho);

private:
    typedef const char* (*FuncaoVenda)(int, const char*, const char*);
    typedef const char* (*FuncaoCancela)(int, const char*, const char*, const char*);
    typedef const char* (*FuncaoStatus)(int, const char*);

    void carrega(const char* caminho);
    char* guarda(const char* resposta);

    Nomes nomes;
    char* ultimaResposta;
    void* biblioteca;
    FuncaoVenda funcaoVenda;
    FuncaoCancela funcaoCancela;
    FuncaoStatus funcaoStatus;
};

// SAT: "libSAT.so" by default, status entry "ConsultarStatusOperacional".
class BibliotecaSAT : public BibliotecaDispositivo {
public:
    explicit BibliotecaSAT(const char* caminho);
};

// MFE: "libMFE.so" by default, status entry "ConsultarStatusOperacionalMFE".
class BibliotecaMFE : public BibliotecaDispositivo {
public:
    explicit BibliotecaMFE(const char* caminho);
};

#endif
