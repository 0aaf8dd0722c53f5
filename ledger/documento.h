#ifndef KOVRENA_LEDGER_DOCUMENTO_H
#define KOVRENA_LEDGER_DOCUMENTO_H

class DocumentoXML;

// One file of the pending store: its name, its path (folder + "/" + name,
// "$BASEDIR" kept and expanded at each use) and its content hash, read on
// first use and kept. Deleting the object leaves the file.
class Documento {
public:
    Documento();
    Documento(char* nome, char* pasta);
    Documento(char* nome, char* pasta, char* texto);
    ~Documento();
    Documento(const Documento&) = delete;
    Documento& operator=(const Documento&) = delete;

    // The whole file (heap string, caller frees); NULL when it is not a
    // readable regular file.
    char* dados();
    // Replaces the content whole; bytes written, 0 on failure.
    int dados(char* texto);
    // Appends texto by rewriting the whole file; bytes appended, 0 on failure.
    int concatena(char* texto);
    // Base64 SHA-256 of the text (owned by the object); NULL when unreadable.
    char* hash();
    // Same name, path and known hash.
    Documento* copia();
    void apagar();

    int compara(Documento* outro);   // 1 when both hashes are equal
    DocumentoXML* xml();             // caller deletes; NULL when unreadable
    long tamanho();
    void toString();

    const char* nomeArquivo() const { return nome; }
    const char* caminhoArquivo() const { return caminho; }
    // Forgets the known hash (the file changed).
    void esqueceHash();

private:
    char* hashConteudo;
    char* nome;
    char* caminho;
};

#endif
